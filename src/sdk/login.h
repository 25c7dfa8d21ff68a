// Lazy login by signed challenge, and the wrapper that every main API call of an instance
// goes through: it logs in first when the client holds no session, and when the service
// answers that the session is not (or no longer) valid it forgets the session, logs in again
// and repeats the call once.
//
//   VOXIL_ASSIGN_OR_RETURN(searchResponse found,
//                          autoLogin(state, &dravnApiClientInterface::search)(request));
//
// Account creation, the challenge and login requests themselves and the listing of devices
// that lack keys do not go through it.
#ifndef VOXIL_SDK_LOGIN_H_
#define VOXIL_SDK_LOGIN_H_

#include <utility>

#include "sdk/api_client_interface.h"
#include "sdk/state.h"
#include "utils/result.h"

namespace voxil::sdk {

// Whether `error` is, or wraps, the service's 403 "NOT_AUTHENTICATED".
bool IsNotAuthenticated(const Error& error);

// The operation `op` of the instance's client with the login behaviour added. The wrapper
// takes no lock of its own (State::login takes loginLock briefly on every call); it returns a
// callable to be called at once, while `state` is alive.
template <class Request, class Response>
auto autoLogin(State& state, Result<Response> (dravnApiClientInterface::*op)(const Request&)) {
  return [&state, op](const Request& request) -> Result<Response> {
    dravnApiClientInterface& client = state.apiClient();
    // Asked under the login lock even when the client holds a session: while another thread
    // logs in, the client holds the not yet logged-in session of its challenge, which a call
    // must not use. Once logged in, this is one uncontended lock and no request.
    VOXIL_TRY(state.login(""));
    Result<Response> first = (client.*op)(request);
    if (first.ok()) return first;
    if (!IsNotAuthenticated(first.error())) return std::move(first).error().Wrap();
    client.clear();
    if (!state.hasAccount()) return std::move(first).error().Wrap();
    VOXIL_TRY(state.login(""));
    // The repeat's answer or error is returned exactly as it comes, with no further retry.
    return (client.*op)(request);
  };
}

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_LOGIN_H_
