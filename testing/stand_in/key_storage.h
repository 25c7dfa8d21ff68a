// The local stand-in of the key-storage service: identity backups filed by the password plugin
// under (application id, user id, secret), and the two-man-rule flow in which a challenge sent
// out of band to an authentication factor opens a session under which one backup per factor
// is pushed and searched. It serves on its own Server (127.0.0.1, port chosen by the system)
// from construction until destruction. Every request must name its application in
// "X-VOXIL-APPID". What the service does where its clients leave it open is written in
// KEY_STORAGE.md next to this file.
//
// Safe on any number of threads: tests may read and seed the state while requests run.
#ifndef VOXIL_TESTING_STAND_IN_KEY_STORAGE_H_
#define VOXIL_TESTING_STAND_IN_KEY_STORAGE_H_

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "stand_in/server.h"

namespace voxil::testing {

// A challenge as the service delivered it to an authentication factor (by e-mail, text
// message...): what the user would read and type into the application.
struct SentChallenge {
  std::string appId;
  std::string sessionId;  // the session under which it must be validated
  std::string factorType;
  std::string factorValue;
  std::string challenge;
};

class KeyStorageService {
 public:
  // What the two-man-rule search answers in "authenticated".
  enum class AuthenticatedAnswer {
    kBySession,  // true when the session was opened by answering a challenge, false when it
                 // was carried on from an earlier session with an empty challenge
    kTrue,
    kFalse,
    kMissing,  // the member is left out
  };

  static constexpr std::string_view kNotFoundBody = R"({"model":"StrictUser"})";
  // Wrong answers a sent challenge survives; the next wrong answer discards it.
  static constexpr int kChallengeAttempts = 3;

  KeyStorageService();
  ~KeyStorageService();
  KeyStorageService(const KeyStorageService&) = delete;
  KeyStorageService& operator=(const KeyStorageService&) = delete;

  // The server: its port, base URL, recorded requests and fault injection.
  Server& server() { return server_; }
  std::string BaseURL() const { return server_.BaseURL(); }

  // ---- password entries: "data_b64" texts keyed by (app id, user id, secret) ----
  void PutEntry(std::string appId, std::string userId, std::string secret, std::string dataB64);
  std::optional<std::string> Entry(std::string_view appId, std::string_view userId,
                                   std::string_view secret) const;
  // Every entry of `appId` and `userId`, as (secret, data_b64), secrets in byte order.
  std::vector<std::pair<std::string, std::string>> EntriesOf(std::string_view appId,
                                                             std::string_view userId) const;

  // ---- two-man rule ----
  // Sends a fresh challenge to the factor, to be validated under `sessionId` (a session id the
  // application got from its own back end; any non-empty text). A challenge sent earlier
  // under the same application and session id is replaced. Returns the challenge.
  std::string SendChallenge(std::string appId, std::string sessionId, std::string factorType,
                            std::string factorValue);
  // Every challenge sent so far, in order (the out-of-band channel tests read).
  std::vector<SentChallenge> SentChallenges() const;
  // The last challenge sent to this factor; empty when none.
  std::string LastChallenge(std::string_view factorType, std::string_view factorValue) const;
  // An authenticated two-man-rule session for the factor, as answering a challenge gives.
  std::string OpenSession(std::string appId, std::string factorType, std::string factorValue);
  // Every session id handed out so far (by validation or OpenSession), in order.
  std::vector<std::string> IssuedSessions() const;
  // The next session handed out (by validation or OpenSession) gets `id` instead of a random
  // one, so that a test knows a session id before its client receives it. Calls queue up: each
  // fixes the session after those fixed before. Everything else stays as it is: the session
  // is opened only when a request (or OpenSession) would open one. Refused, fixing nothing,
  // when `id` is empty or was already handed out or fixed: ids stay unique.
  bool FixNextSessionId(std::string id);
  // Forgets a session; the next request under it is refused.
  void ExpireSession(std::string_view sessionId);

  void PutTmrEntry(std::string appId, std::string factorType, std::string factorValue,
                   std::string dataB64);
  std::optional<std::string> TmrEntry(std::string_view appId, std::string_view factorType,
                                      std::string_view factorValue) const;
  void SetAuthenticatedAnswer(AuthenticatedAnswer answer);

 private:
  using EntryKey = std::tuple<std::string, std::string, std::string>;
  struct PendingChallenge {
    std::string factorType;
    std::string factorValue;
    std::string challenge;
    int attemptsLeft = kChallengeAttempts;
  };
  struct TmrSession {
    std::string appId;
    std::string factorType;
    std::string factorValue;
    bool viaChallenge = false;
  };

  Response Push(const RecordedRequest& request);
  Response Search(const RecordedRequest& request);
  Response TmrChallengeSend(const RecordedRequest& request);
  Response TmrChallengeValidate(const RecordedRequest& request);
  Response TmrPush(const RecordedRequest& request);
  Response TmrSearch(const RecordedRequest& request);
  // The authenticated session named by "X-VOXIL-SESSION" for the request's application.
  // mu_ held.
  const TmrSession* SessionOf(const RecordedRequest& request) const;
  std::string NewSessionLocked(TmrSession session);

  mutable std::mutex mu_;  // guards everything below; never held while the server is called
  std::map<EntryKey, std::string, std::less<>> entries_;
  std::map<EntryKey, std::string, std::less<>> tmrEntries_;  // (app, factor type, value)
  std::map<std::pair<std::string, std::string>, PendingChallenge> pending_;  // (app, session)
  std::vector<SentChallenge> sent_;
  std::map<std::string, TmrSession, std::less<>> sessions_;
  std::vector<std::string> issued_;
  std::deque<std::string> fixedIds_;  // the ids of the next sessions, in order
  AuthenticatedAnswer authenticatedAnswer_ = AuthenticatedAnswer::kBySession;

  // Last: it serves at once and stops first on destruction, before the state above goes.
  Server server_;
};

}  // namespace voxil::testing

#endif  // VOXIL_TESTING_STAND_IN_KEY_STORAGE_H_
