// The sessions a stand-in service has handed out. A session is a pair of random texts: the
// session id, which the service sends in "X-HDR-Session-Id", and the CSRF token, sent in
// "X-HDR-CSRF-Token"; a client sends them back as "X-HDR-Session-Id" and "X-CSRFToken".
#ifndef VOXIL_TESTING_STAND_IN_SESSION_TABLE_H_
#define VOXIL_TESTING_STAND_IN_SESSION_TABLE_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace voxil::testing {

struct Session {
  std::string id;
  std::string csrfToken;
  std::string userId;  // whoever logged in; free text for the service that issues it
};

// Safe on any number of threads.
class SessionTable {
 public:
  // A new session with fresh random id and token.
  Session Create(std::string userId);
  std::optional<Session> Find(std::string_view id) const;
  // Forgets one session (the next request with it is refused); false when it was unknown.
  bool Expire(std::string_view id);
  void ExpireAll();

 private:
  mutable std::mutex mu_;
  std::map<std::string, Session, std::less<>> sessions_;
};

// Random lowercase hex, `bytes` bytes of entropy.
std::string RandomHex(size_t bytes);

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_SESSION_TABLE_H_
