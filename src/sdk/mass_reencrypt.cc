#include "sdk/mass_reencrypt.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sdk/api_paging.h"
#include "sdk/errors.h"
#include "sdk/login.h"
#include "sdk/search.h"
#include "utils/base64.h"
#include "utils/ids.h"

namespace voxil::sdk {

namespace {

// The service takes at most this many copies per upload.
constexpr size_t kUploadChunk = 100;
constexpr std::string_view kNotProvisioned = "DEVICE_NOT_PROVISIONED_YET";

// The copies the service has accepted during one MassReencrypt, by message id, with how many
// times each was counted as re-encrypted. An id is kept as the first 16 bytes of its SHA-256,
// so that each costs the same whatever the service sends as an id: the memory grows with the
// copies the call uploaded and no further.
class acceptedCopies {
 public:
  using Id = std::array<uint8_t, 16>;

  static Id Of(std::string_view messageId) {
    std::array<uint8_t, SHA256_DIGEST_LENGTH> digest;
    SHA256(reinterpret_cast<const uint8_t*>(messageId.data()), messageId.size(), digest.data());
    Id id;
    std::memcpy(id.data(), digest.data(), id.size());
    return id;
  }

  bool empty() const { return counts_.empty(); }
  bool Contains(const Id& id) const { return counts_.count(id) != 0; }

  // Appends to `out` the copies of one upload that the service accepted: those whose message
  // id its errors do not name, `accepted` of them at most (the number counted re-encrypted,
  // which an answer naming other things than the copies sent keeps below the unnamed ones).
  static void OfUpload(const std::vector<reencryptedMessageKey>& sent,
                       const std::vector<std::string>& errors, int64_t accepted,
                       std::vector<Id>& out) {
    const std::unordered_set<std::string_view> refused(errors.begin(), errors.end());
    for (const reencryptedMessageKey& copy : sent) {
      if (accepted <= 0) break;
      if (refused.count(copy.MessageId) != 0) continue;
      out.push_back(Of(copy.MessageId));
      --accepted;
    }
  }

  // Records copies counted once more as re-encrypted.
  void Add(const std::vector<Id>& ids) {
    for (const Id& id : ids) ++counts_[id];
  }

  // Forgets `id`; how many times it had been counted (0 when it was not there).
  int64_t Take(const Id& id) {
    auto it = counts_.find(id);
    if (it == counts_.end()) return 0;
    const int64_t n = it->second;
    counts_.erase(it);
    return n;
  }

 private:
  struct IdHash {
    size_t operator()(const Id& id) const noexcept {
      size_t h;
      std::memcpy(&h, id.data(), sizeof h);  // already uniform: a digest
      return h;
    }
  };
  std::unordered_map<Id, int64_t, IdHash> counts_;
};

// What one MassReencrypt works with for its whole run.
struct reencryptRun {
  State& state;
  std::string deviceId;  // the target
  KeysByHash keys;       // computed once
  const asymkey::PublicKey& target;
  const Sleeper& sleep;
  // Across the retries of the batch loop too: what the service said it stored.
  acceptedCopies accepted;
};

// The copies a batch lists, as far as every one was accepted by the service earlier in the
// same MassReencrypt.
struct relistedCopies {
  bool onlyAccepted = false;
  std::vector<acceptedCopies::Id> ids;  // while onlyAccepted
};

// The outcome of one copy of a batch.
struct copyOutcome {
  enum class Kind { kPending, kSealed, kFailed, kError } kind = Kind::kPending;
  reencryptedMessageKey key;
  std::optional<Error> error;
};

// The keys one worker thread opens and seals copies with, each set up for that thread on
// first use (a prepared context on a copy of the key of its own), so that the workers do
// not contend inside OpenSSL on keys they share. A key that cannot be set up (memory) is
// used as it is.
class threadKeys {
 public:
  threadKeys(const KeysByHash& keys, const asymkey::PublicKey& target)
      : keys_(keys), target_(target) {}

  // The clear bytes of a copy: opened with the key whose hash it names, or else with the
  // first key that opens it; none when no key does.
  std::optional<SecureBytes> open(const missingMessageKey& copy, ByteView sealed);
  Result<Bytes> seal(ByteView clear);

 private:
  Result<SecureBytes> decrypt(const std::string& hash, const asymkey::PrivateKey& key,
                              ByteView sealed);

  const KeysByHash& keys_;
  const asymkey::PublicKey& target_;
  // By key hash, once tried; none where the key could not be set up.
  std::map<std::string, std::optional<asymkey::PrivateKey::Decryptor>, std::less<>> openers_;
  bool sealerTried_ = false;
  std::optional<asymkey::PublicKey::Encryptor> sealer_;
};

copyOutcome reencryptCopy(threadKeys& keys, const missingMessageKey& copy,
                          const std::string& targetHash);

// The copies of a batch re-encrypted on a pool of worker threads while the batch is still
// arriving: the calling thread adds the copies page by page (Add) and says when the batch is
// complete (Close); the workers take the copies in batch order as they come; the calling
// thread takes the outcomes in batch order (Next, or All once everything is done). A copy
// whose outcome is an error makes the workers skip every copy after it, as a run in order
// would never have reached them. Destroying the object stops the workers before their next
// copy and joins them.
class batchReencryption {
 public:
  batchReencryption(const KeysByHash& keys, const asymkey::PublicKey& target, unsigned workers)
      : keys_(keys), target_(target), targetHash_(target.GetHash()), workers_(workers) {
    if (workers_ == 0) workers_ = std::max(1U, std::thread::hardware_concurrency());
  }
  ~batchReencryption() {
    stop_.store(true, std::memory_order_relaxed);
    Signal(arrived_);
    JoinAll();
  }
  batchReencryption(const batchReencryption&) = delete;
  batchReencryption& operator=(const batchReencryption&) = delete;

  // Appends copies to the batch; the workers start on them at once.
  void Add(std::vector<missingMessageKey> copies) {
    if (copies.empty()) return;
    auto page = std::make_unique<Page>();
    page->start = added_;
    page->outcomes.resize(copies.size());
    page->done = std::make_unique<std::atomic<bool>[]>(copies.size());
    page->copies = std::move(copies);
    Page* raw = page.get();
    added_ += raw->copies.size();
    pages_.push_back(std::move(page));  // the workers reach pages through the links only
    if (pages_.size() == 1) {
      first_ = raw;
      available_.store(added_, std::memory_order_release);
      StartWorkers();
    } else {
      pages_[pages_.size() - 2]->next.store(raw, std::memory_order_release);
      available_.store(added_, std::memory_order_release);
    }
    Signal(arrived_);
  }

  // No more copies will come: the workers end once they have done those added.
  void Close() {
    closed_.store(true, std::memory_order_release);
    Signal(arrived_);
  }

  // The number of copies added.
  size_t size() const { return added_; }

  // The outcome of the next copy in batch order, once it is done. Not to be called past a
  // copy whose outcome is an error, nor past the end.
  copyOutcome& Next() {
    if (inline_) JoinAll();
    if (readPage_ == nullptr) readPage_ = first_;
    while (cursor_ - readPage_->start >= readPage_->copies.size()) {
      readPage_ = readPage_->next.load(std::memory_order_acquire);
    }
    const size_t k = cursor_++ - readPage_->start;
    for (;;) {
      const uint32_t seen = completed_.load(std::memory_order_acquire);
      if (readPage_->done[k].load(std::memory_order_acquire)) return readPage_->outcomes[k];
      completed_.wait(seen, std::memory_order_acquire);
    }
  }
  // Waits until every copy added has been worked on (Close must have been called); gives the
  // outcomes in batch order, those after the first error left pending.
  std::vector<copyOutcome*> All() {
    JoinAll();
    std::vector<copyOutcome*> out;
    out.reserve(added_);
    for (const auto& page : pages_) {
      for (copyOutcome& o : page->outcomes) out.push_back(&o);
    }
    return out;
  }

 private:
  struct Page {
    size_t start = 0;  // the batch index of its first copy
    std::vector<missingMessageKey> copies;
    std::vector<copyOutcome> outcomes;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<Page*> next{nullptr};
  };

  static void Signal(std::atomic<uint32_t>& counter) {
    counter.fetch_add(1, std::memory_order_release);
    counter.notify_all();
  }

  void StartWorkers() {
    for (unsigned t = 0; t < workers_; ++t) {
      try {
        pool_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: those started do the work
      }
    }
    if (pool_.empty()) inline_ = true;  // not one: Close does the work on this thread
  }

  void JoinAll() {
    // No worker thread: this thread does what has arrived.
    if (inline_ && !stop_.load(std::memory_order_relaxed)) work();
    for (std::thread& t : pool_) t.join();
    pool_.clear();
  }

  void work() {
    threadKeys keys(keys_, target_);
    Page* page = first_;
    for (;;) {
      const size_t i = next_.fetch_add(1);
      // Wait until copy i has arrived, or the batch is complete without it.
      for (;;) {
        const uint32_t seen = arrived_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_relaxed)) return;
        if (i < available_.load(std::memory_order_acquire)) break;
        if (closed_.load(std::memory_order_acquire) &&
            i >= available_.load(std::memory_order_acquire)) {
          return;
        }
        if (inline_) {  // the calling thread, alone: copy i is for a later call
          next_.fetch_sub(1);
          return;
        }
        arrived_.wait(seen, std::memory_order_acquire);
      }
      while (i - page->start >= page->copies.size()) {
        page = page->next.load(std::memory_order_acquire);
      }
      const size_t k = i - page->start;
      if (i < firstError_.load(std::memory_order_relaxed)) {
        copyOutcome& out = page->outcomes[k];
        try {
          out = reencryptCopy(keys, page->copies[k], targetHash_);
        } catch (const std::exception& e) {  // memory running out: the batch fails here
          out.kind = copyOutcome::Kind::kError;
          out.error = Error::Plain(std::string("re-encryption failed: ") + e.what());
        }
        if (out.kind == copyOutcome::Kind::kError) {
          size_t seen = firstError_.load();
          while (i < seen && !firstError_.compare_exchange_weak(seen, i)) {
          }
        }
      }
      page->done[k].store(true, std::memory_order_release);
      Signal(completed_);
    }
  }

  const KeysByHash& keys_;
  const asymkey::PublicKey& target_;
  const std::string targetHash_;
  unsigned workers_;
  bool inline_ = false;  // no worker thread could be started

  // Written by the calling thread only.
  std::vector<std::unique_ptr<Page>> pages_;
  size_t added_ = 0;
  Page* first_ = nullptr;  // set before any worker starts
  size_t cursor_ = 0;
  Page* readPage_ = nullptr;

  std::atomic<size_t> available_{0};  // copies added, published after their page is linked
  std::atomic<bool> closed_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> arrived_{0};    // bumped when copies arrive, on Close and on stop
  std::atomic<uint32_t> completed_{0};  // bumped after each copy, for Next to wait on
  std::atomic<size_t> next_{0};
  // The lowest index whose copy ended with an error.
  std::atomic<size_t> firstError_{std::numeric_limits<size_t>::max()};
  std::vector<std::thread> pool_;
};

// Whether sealing a copy for `target` can fail for its length: the clear bytes of a copy are
// at most what the largest key opening it can hold, and the target holds as much when its
// modulus is at least as long.
bool sealingMayFail(const KeysByHash& keys, const asymkey::PublicKey& target) {
  for (const auto& [hash, key] : keys) {
    if (key->Public()->Size() > target.Size()) return true;
  }
  return false;
}

// Fetches one batch page by page into `work`, which re-encrypts each page while the next is
// fetched: whole pages from page 1 until the batch holds at least the size asked or the pages
// run out. Gives the listing's error, if any, and otherwise the error of the first copy
// whose token is not base64. Notes in `relisted` whether the service listed only copies it
// had accepted before.
//
// The batch listing has the bounds of every listing. Pages that bring no copies would keep
// it going for as long as the service announces more, so the page count is bounded; the
// copies of the pages kept stay in the batch until it is full, so the bodies of those pages
// are bounded together, in bytes and in JSON values (a page of one huge token each, or pages
// of empty records, would otherwise fill memory).
Result<void> fetchBatch(const reencryptRun& run, const MassReencryptOptions& options,
                        batchReencryption& work, relistedCopies& relisted) {
  const missingMessageKeyRequest listing{run.deviceId, options.RetrieveBatchSize,
                                         options.WaitProvisioning};
  std::optional<Error> badToken;
  relisted.onlyAccepted = !run.accepted.empty();
  int64_t bound = kFirstPageBound;
  const size_t byteBound = ListingBodyBound();
  const size_t valueBound = ListingValueBound();
  size_t keptBytes = 0;
  size_t keptValues = 0;
  for (int64_t page = 1; page <= bound; ++page) {
    if (page > kMaxListingPages) return ErrorListingTooManyPages.Wrap();
    Result<FetchedPage<missingMessageKeysApiResponse>> fetched =
        autoLogin(run.state, &dravnApiClientInterface::missingMessageKeysPage)({listing, page});
    if (!fetched.ok()) return std::move(fetched).error().Wrap();
    missingMessageKeysApiResponse& answer = fetched->page;
    bound = answer.NbPage;
    if (!answer.Data.empty()) {
      keptBytes += fetched->bodyBytes;
      if (keptBytes > byteBound) return ErrorListingTooLarge.Wrap();
      keptValues += fetched->values;
      if (keptValues > valueBound) return ErrorListingTooManyValues.Wrap();
    }
    for (const missingMessageKey& copy : answer.Data) {
      if (badToken) break;
      Result<Bytes> token = utils::Base64Decode(utils::S64toB64(copy.Token));
      if (!token.ok()) badToken = std::move(token).error().Wrap();
    }
    for (const missingMessageKey& copy : answer.Data) {
      if (!relisted.onlyAccepted) break;
      acceptedCopies::Id id = acceptedCopies::Of(copy.MessageId);
      relisted.onlyAccepted = run.accepted.Contains(id);
      relisted.ids.push_back(id);
    }
    if (!relisted.onlyAccepted) relisted.ids = {};
    work.Add(std::move(answer.Data));
    if (options.RetrieveBatchSize <= static_cast<int64_t>(work.size())) break;
  }
  work.Close();
  if (badToken) return std::move(*badToken);
  return Ok();
}

// The uploads of a batch that has been listed whole: consecutive chunks of the re-encrypted
// copies, in batch order, each sent as soon as its copies are done (see getAndReencryptBatch
// for when that is). An upload that fails ends the batch, counting its chunk as failed and
// nothing re-encrypted.
MassReencryptResult uploadBatch(reencryptRun& run, batchReencryption& work, bool mayFail) {
  if (work.size() == 0) return {};
  if (mayFail) {
    for (copyOutcome* o : work.All()) {
      if (o->kind == copyOutcome::Kind::kError) return {{}, std::move(*o->error).Wrap()};
    }
  }
  MassReencryptCounts counts;
  // Recorded in the run only with the counts: a failed upload drops the batch's counts.
  std::vector<acceptedCopies::Id> accepted;
  std::vector<reencryptedMessageKey> chunk;
  auto upload = [&]() -> Result<void> {
    const auto size = static_cast<int64_t>(chunk.size());
    addMissingKeysRequest request{run.deviceId, std::exchange(chunk, {})};
    Result<addMissingKeysResponse> answer =
        autoLogin(run.state, &dravnApiClientInterface::addMissingKeys)(request);
    if (!answer.ok()) {
      counts = {0, size};
      return std::move(answer).error().Wrap();
    }
    const int64_t refused = std::min(size, static_cast<int64_t>(answer->Errors.size()));
    counts.Reencrypted += size - refused;
    counts.Failed += refused;
    acceptedCopies::OfUpload(*request.Keys, answer->Errors, size - refused, accepted);
    return Ok();
  };
  for (size_t i = 0; i < work.size(); ++i) {
    copyOutcome& o = work.Next();
    switch (o.kind) {
      case copyOutcome::Kind::kSealed:
        chunk.push_back(std::move(o.key));
        break;
      case copyOutcome::Kind::kFailed:
        ++counts.Failed;
        break;
      case copyOutcome::Kind::kError:  // an internal failure only: see getAndReencryptBatch
        return {{}, std::move(*o.error).Wrap()};
      case copyOutcome::Kind::kPending:
        break;  // after an error; never reached
    }
    if (chunk.size() == kUploadChunk) {
      if (Result<void> sent = upload(); !sent.ok()) return {counts, std::move(sent)};
    }
  }
  if (!chunk.empty()) {
    if (Result<void> sent = upload(); !sent.ok()) return {counts, std::move(sent)};
  }
  run.accepted.Add(accepted);
  return {counts, Ok()};
}

// A batch that lists only copies the service has accepted earlier in this MassReencrypt: the
// service stores nothing of what it accepts, and uploading them again would count the same
// copies for ever. Nothing is uploaded; the counts those copies had as re-encrypted move to
// failed, and the run ends.
MassReencryptResult copiesListedAgain(reencryptRun& run, const relistedCopies& relisted) {
  int64_t counted = 0;
  for (const acceptedCopies::Id& id : relisted.ids) counted += run.accepted.Take(id);
  return {{-counted, counted}, ErrorMassReencryptCopiesListedAgain.Wrap()};
}

// One batch: fetch, re-encrypt, upload in chunks. Copies the service refuses count as
// failed: they stay missing, and counting them as done would keep every later batch full of
// them for good. A batch of copies it accepted before ends the run (copiesListedAgain).
// While the target is not provisioned and the batch may wait, the listing is asked again
// after a pause, each pause one step longer up to the maximum.
//
// Each page is re-encrypted while the next is fetched. Nothing is uploaded before the whole
// batch has been listed, nor when its re-encryption fails. Then the chunks go out in order
// while later copies are still being re-encrypted, once nothing but an internal failure of
// the cryptographic library can still fail the batch: every token has been decoded and no
// copy can be too long for the target key. (When the target key is the shorter, the whole
// batch is re-encrypted first.)
MassReencryptResult getAndReencryptBatch(reencryptRun& run, const MassReencryptOptions& options) {
  const bool mayFail = sealingMayFail(run.keys, run.target);
  Duration pause = options.WaitProvisioningTime;
  int64_t pausesLeft = options.WaitProvisioningRetries;
  for (;;) {
    std::optional<Error> failed;
    {
      batchReencryption work(run.keys, run.target, 0);
      relistedCopies relisted;
      Result<void> fetched = fetchBatch(run, options, work, relisted);
      if (fetched.ok() && relisted.onlyAccepted && work.size() > 0) {
        return copiesListedAgain(run, relisted);
      }
      if (fetched.ok()) return uploadBatch(run, work, mayFail);
      failed = std::move(fetched).error();
    }  // the workers are stopped before any pause
    const bool waitable = options.WaitProvisioning && pausesLeft > 0 &&
                          failed->Text().find(kNotProvisioned) != std::string::npos;
    if (!waitable) return {{}, std::move(*failed).Wrap()};
    run.sleep(pause);
    pause = std::min(options.WaitProvisioningTimeMax, pause + options.WaitProvisioningTimeStep);
    --pausesLeft;
  }
}

// Batches until one comes back short. Each batch asks for the batch size plus the failures
// so far, so that copies failing again cannot fill a batch on their own.
MassReencryptResult iterMassReencryptBatches(reencryptRun& run,
                                             const MassReencryptOptions& options) {
  MassReencryptCounts total;
  for (bool first = true;; first = false) {
    MassReencryptOptions batchOptions = options;
    batchOptions.RetrieveBatchSize = options.RetrieveBatchSize + total.Failed;
    // Only the first batch of a run waits for the target to be provisioned: by the later
    // ones it has been listed once.
    batchOptions.WaitProvisioning = first && options.WaitProvisioning;
    MassReencryptResult batch = getAndReencryptBatch(run, batchOptions);
    total += batch.Counts;
    if (!batch.Status.ok()) return {total, std::move(batch.Status).error().Wrap()};
    int64_t seen = batch.Counts.Reencrypted + batch.Counts.Failed;
    // An empty batch ends the run whatever the size asked: nothing is missing any more.
    if (seen == 0 || seen < batchOptions.RetrieveBatchSize) return {total, Ok()};
  }
}

// Whether running the batch loop again can end otherwise. A service that keeps listing copies
// it accepted would list them once more, and a listing that passed its page, byte or value
// bound would pass it again, after as many requests.
bool worthRetrying(const Error& error) {
  return !error.Is(ErrorMassReencryptCopiesListedAgain) && !error.Is(ErrorListingTooManyPages) &&
         !error.Is(ErrorListingTooLarge) && !error.Is(ErrorListingTooManyValues);
}

// The batch loop, run again after a failure up to Retries times (unless it cannot end
// otherwise); the counts add up and the last run's error is returned.
MassReencryptResult massReencrypt(reencryptRun& run, const MassReencryptOptions& options) {
  MassReencryptCounts total;
  for (int64_t retriesLeft = options.Retries;; --retriesLeft) {
    MassReencryptResult attempt = iterMassReencryptBatches(run, options);
    total += attempt.Counts;
    if (attempt.Status.ok()) return {total, Ok()};
    if (retriesLeft <= 0 || !worthRetrying(attempt.Status.error())) {
      return {total, std::move(attempt.Status).error().Wrap()};
    }
    run.sleep(options.WaitBetweenRetries);
  }
}

Result<SecureBytes> threadKeys::decrypt(const std::string& hash, const asymkey::PrivateKey& key,
                                        ByteView sealed) {
  auto opener = openers_.find(hash);
  if (opener == openers_.end()) {
    Result<asymkey::PrivateKey::Decryptor> made = key.NewDecryptor();
    opener = openers_.emplace(hash, std::nullopt).first;
    if (made.ok()) opener->second.emplace(std::move(made).value());
  }
  return opener->second ? opener->second->Decrypt(sealed) : key.Decrypt(sealed);
}

std::optional<SecureBytes> threadKeys::open(const missingMessageKey& copy, ByteView sealed) {
  if (!copy.CreatedForKeyHash.empty()) {
    auto named = keys_.find(copy.CreatedForKeyHash);
    if (named == keys_.end()) return std::nullopt;
    Result<SecureBytes> clear = decrypt(named->first, *named->second, sealed);
    if (!clear.ok()) return std::nullopt;
    return std::move(clear).value();
  }
  for (const auto& [hash, key] : keys_) {
    Result<SecureBytes> clear = decrypt(hash, *key, sealed);
    if (clear.ok()) return std::move(clear).value();
  }
  return std::nullopt;
}

Result<Bytes> threadKeys::seal(ByteView clear) {
  if (!sealerTried_) {
    sealerTried_ = true;
    Result<asymkey::PublicKey::Encryptor> made = target_.NewEncryptor();
    if (made.ok()) sealer_.emplace(std::move(made).value());
  }
  return sealer_ ? sealer_->Encrypt(clear) : target_.Encrypt(clear);
}

copyOutcome reencryptCopy(threadKeys& keys, const missingMessageKey& copy,
                          const std::string& targetHash) {
  copyOutcome out;
  Result<Bytes> sealed = utils::Base64Decode(utils::S64toB64(copy.Token));
  if (!sealed.ok()) {
    out.kind = copyOutcome::Kind::kError;
    out.error = std::move(sealed).error().Wrap();
    return out;
  }
  // The clear bytes (normally a session key's encoding) are passed on as they are.
  std::optional<SecureBytes> clear = keys.open(copy, *sealed);
  if (!clear) {
    out.kind = copyOutcome::Kind::kFailed;
    return out;
  }
  Result<Bytes> resealed = keys.seal(*clear);
  if (!resealed.ok()) {
    out.kind = copyOutcome::Kind::kError;
    out.error = std::move(resealed).error().Wrap();
    return out;
  }
  out.kind = copyOutcome::Kind::kSealed;
  out.key = {copy.MessageId, targetHash, utils::Base64Encode(*resealed)};
  return out;
}

}  // namespace

void SleepFor(Duration d) { std::this_thread::sleep_for(d); }

KeysByHash keysByHash(const currentDevice& device) {
  KeysByHash keys;
  for (const PrivateKeyPtr& key : device.getEncryptionKeys()) {
    if (key) keys[key->Public()->GetHash()] = key;
  }
  return keys;
}

Result<ReencryptedBatch> reencryptMissingKeyBatch(const KeysByHash& keys,
                                                  const std::vector<missingMessageKey>& batch,
                                                  const asymkey::PublicKey& target,
                                                  unsigned workers) {
  batchReencryption work(keys, target, workers);
  work.Add(batch);
  work.Close();
  ReencryptedBatch result;
  result.keys.reserve(batch.size());
  for (copyOutcome* o : work.All()) {
    switch (o->kind) {
      case copyOutcome::Kind::kSealed:
        result.keys.push_back(std::move(o->key));
        break;
      case copyOutcome::Kind::kFailed:
        ++result.failed;
        break;
      case copyOutcome::Kind::kError:
        return std::move(*o->error);
      case copyOutcome::Kind::kPending:
        break;  // after an error; never reached
    }
  }
  return result;
}

MassReencryptResult MassReencrypt(State& state, std::string_view deviceId,
                                  const MassReencryptOptions& options, const Sleeper& sleep) {
  // Held through every pause: Close waits until the run has ended.
  std::shared_lock instance(state.locks.currentDeviceLock);
  if (Result<void> ok = state.checkSdkState(/*requireAccount=*/true); !ok.ok()) {
    return {{}, std::move(ok).error().Wrap()};
  }
  if (!utils::IsUUID(deviceId)) return {{}, ErrorInvalidDeviceId.Wrap()};
  CurrentDevicePtr me = state.storage.currentDevice.get();
  Result<ContactPtr> user =
      searchHoldingInstanceLock(state, me->UserId, options.ForceLocalAccountUpdate);
  if (!user.ok()) return {{}, std::move(user).error().Wrap()};
  std::shared_ptr<const device> target = *user ? (*user)->getDevice(deviceId) : nullptr;
  if (!target || !target->EncryptionKey) return {{}, ErrorUnknownDevice.Wrap()};

  reencryptRun run{state, std::string(deviceId), keysByHash(*me), *target->EncryptionKey, sleep,
                   {}};
  return massReencrypt(run, options);
}

Result<std::vector<DeviceMissingKeys>> DevicesMissingKeys(State& state,
                                                          bool forceLocalAccountUpdate) {
  // The search takes the instance lock and makes the state check.
  CurrentDevicePtr me = state.storage.currentDevice.get();
  VOXIL_ASSIGN_OR_RETURN(ContactPtr user, search(state, me->UserId, forceLocalAccountUpdate));
  std::vector<DeviceMissingKeys> out;
  if (!user || user->Devices.size() <= 1) return out;
  VOXIL_ASSIGN_OR_RETURN(devicesMissingKeysApiResponse answer,
                         state.apiClient().devicesMissingKeys(emptyInterface{}));
  for (const auto& [id, entry] : answer.DevicesMissingKeys) {
    state.logger().Log(LogLevel::kTrace, "Device missing keys",
                       {{"deviceId", id}, {"missing", std::to_string(entry.Count)}});
    out.push_back({id, entry.Count});
  }
  return out;
}

}  // namespace voxil::sdk
