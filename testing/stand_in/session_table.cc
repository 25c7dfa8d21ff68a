/*
 * Keeps issued sessions in a map keyed by id under one mutex, and makes their random ids and
 * tokens from one shared generator.
 */
#include "stand_in/session_table.h"

#include <random>

namespace voxil::testing {

std::string RandomHex(size_t bytes) {
  static std::mutex mu;
  // The generator is seeded once from random_device and shared by every caller, which is why the
  // mutex is needed; each byte becomes two hex characters, so RandomHex(16) is 32 characters long.
  static std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::lock_guard lock(mu);
  for (size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(rng() & 0xff);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Session SessionTable::Create(std::string userId) {
  Session s{RandomHex(16), RandomHex(16), std::move(userId)};
  std::lock_guard lock(mu_);
  sessions_[s.id] = s;
  return s;
}

std::optional<Session> SessionTable::Find(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

bool SessionTable::Expire(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  sessions_.erase(it);
  return true;
}

void SessionTable::ExpireAll() {
  std::lock_guard lock(mu_);
  sessions_.clear();
}

}  // namespace voxil::testing
