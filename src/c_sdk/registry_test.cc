#include "c_sdk/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace voxil::c_sdk {
namespace {

// Counts how many of its kind are alive, so a test sees exactly when one dies.
struct Tracked {
  explicit Tracked(std::atomic<int>* alive) : alive(alive) { ++*alive; }
  ~Tracked() { --*alive; }
  std::atomic<int>* alive;
};

TEST(RegistryTest, EntryKeepsObjectAliveUntilReleased) {
  std::atomic<int> alive{0};
  Registry<Tracked> registry;
  Tracked* handle = registry.Enter(std::make_shared<Tracked>(&alive));
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(registry.Find(handle).get(), handle);

  registry.Release(handle);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(registry.Find(handle), nullptr);
  registry.Release(handle);  // a key no longer present is ignored
  EXPECT_EQ(registry.Size(), 0u);
}

TEST(RegistryTest, AnotherOwnerOutlivesTheEntry) {
  std::atomic<int> alive{0};
  Registry<Tracked> registry;
  auto object = std::make_shared<Tracked>(&alive);
  Tracked* handle = registry.Enter(object);
  registry.Release(handle);
  EXPECT_EQ(alive, 1);
  object.reset();
  EXPECT_EQ(alive, 0);
}

TEST(RegistryTest, EnteringTheSameAddressAgainReplacesTheEntry) {
  std::atomic<int> alive{0};
  Registry<Tracked> registry;
  auto object = std::make_shared<Tracked>(&alive);
  Tracked* handle = registry.Enter(object);
  // Same address, another owning reference (as when an object is handed out twice).
  registry.Enter(std::shared_ptr<Tracked>(object));
  EXPECT_EQ(registry.Size(), 1u);
  object.reset();
  registry.Release(handle);
  EXPECT_EQ(alive, 0);
}

// A destructor that itself releases another handle of the same registry must not deadlock.
struct Chained {
  Registry<Chained>* registry = nullptr;
  Chained* next = nullptr;
  ~Chained() {
    if (next != nullptr) registry->Release(next);
  }
};

TEST(RegistryTest, DestructorMayUseTheRegistry) {
  Registry<Chained> registry;
  auto second = std::make_shared<Chained>();
  Chained* second_handle = registry.Enter(second);
  second.reset();
  auto first = std::make_shared<Chained>();
  first->registry = &registry;
  first->next = second_handle;
  Chained* first_handle = registry.Enter(std::move(first));
  registry.Release(first_handle);
  EXPECT_EQ(registry.Size(), 0u);
}

TEST(RegistryTest, ConcurrentEntersAndReleasesLoseNothing) {
  std::atomic<int> alive{0};
  Registry<Tracked> registry;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<Tracked*>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Tracked* handle = registry.Enter(std::make_shared<Tracked>(&alive));
        // Every other handle is released at once by its own thread, the rest kept.
        if (i % 2 == 0) {
          registry.Release(handle);
        } else {
          kept[t].push_back(handle);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(registry.Size(), static_cast<size_t>(kThreads * kPerThread / 2));
  EXPECT_EQ(alive, kThreads * kPerThread / 2);

  // Release the kept ones from threads other than those that entered them.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (Tracked* handle : kept[(t + 1) % kThreads]) registry.Release(handle);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(registry.Size(), 0u);
  EXPECT_EQ(alive, 0);
}

TEST(RegistryTest, OneRegistryPerObjectType) {
  EXPECT_EQ(&RefMap<Tracked>(), &RefMap<Tracked>());
  EXPECT_NE(static_cast<void*>(&RefMap<Tracked>()), static_cast<void*>(&RefMap<Chained>()));
}

}  // namespace
}  // namespace voxil::c_sdk
