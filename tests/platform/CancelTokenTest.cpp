#include "CancelToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace quennet;
using namespace std::chrono_literals;

namespace {

// Waits on `token` in a thread of its own and says when it is in the wait:
// `ready` is asked under the token's lock, so a Cancel after `waiting` wakes
// a thread that is waiting, not one still on its way.
class Waiter {
public:
    explicit Waiter(const CancelToken& token)
        : thread_([this, &token] {
              answered_ = token.WaitUntil([this] {
                  waiting_.store(true);
                  return false;
              });
          }) {}
    ~Waiter() { thread_.join(); }
    void UntilWaiting() const {
        while (!waiting_.load()) std::this_thread::yield();
    }
    bool Join() {
        thread_.join();
        thread_ = std::thread([] {});
        return answered_;
    }

private:
    std::atomic<bool> waiting_{false};
    bool answered_ = true;
    std::thread thread_;
};

}  // namespace

TEST(CancelToken, CancelFromAnotherThreadWakesAWaiter) {
    CancelToken token;
    Waiter waiter(token);
    waiter.UntilWaiting();
    token.Cancel();
    EXPECT_FALSE(waiter.Join());  // ended by the cancel, not by an answer
    EXPECT_EQ(token.waitsCut(), 1u);
}

TEST(CancelToken, ATimedWaitEndsOnCancelNotAfterItsTime) {
    CancelToken token;
    std::thread canceller([&token] {
        while (token.waiting() == 0) std::this_thread::yield();
        token.Cancel();
    });
    EXPECT_TRUE(token.WaitFor(1h));
    canceller.join();
    EXPECT_EQ(token.waitsCut(), 1u);  // woken by the cancel, in the wait
    EXPECT_EQ(token.waiting(), 0);
}

TEST(CancelToken, ATimedWaitRunsItsCourseUnlessCancelled) {
    CancelToken token;
    EXPECT_FALSE(token.WaitFor(1ms));
    EXPECT_EQ(token.waitsCut(), 0u);
}

TEST(CancelToken, StaysCancelledUntilReset) {
    CancelToken token;
    EXPECT_FALSE(token.IsCancelled());
    token.Cancel();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(token.IsCancelled());
        EXPECT_TRUE(token.WaitFor(1h));  // at once, every time
        EXPECT_FALSE(token.WaitUntil([] { return false; }));
    }
    EXPECT_EQ(token.waitsCut(), 0u);  // none of those waited
    token.Reset();
    EXPECT_FALSE(token.IsCancelled());
    EXPECT_FALSE(token.WaitFor(1ms));
    EXPECT_TRUE(CancelToken(true).IsCancelled());
}

TEST(CancelToken, AnAnswerEndsAWaitBeforeTheCancel) {
    CancelToken token;
    std::atomic<bool> answered{false};
    std::thread answerer([&] {
        answered.store(true);
        token.Notify();
    });
    EXPECT_TRUE(token.WaitUntil([&] { return answered.load(); }));
    answerer.join();
    EXPECT_FALSE(token.IsCancelled());
}

TEST(CancelToken, AFollowerIsCancelledWithItsParent) {
    CancelToken parent;
    {
        CancelToken gone;
        gone.Follow(parent);
    }  // a follower that went is not touched by the parent's cancel
    CancelToken follower;
    follower.Follow(parent);
    Waiter waiter(follower);
    waiter.UntilWaiting();
    parent.Cancel();
    EXPECT_FALSE(waiter.Join());
    EXPECT_TRUE(follower.IsCancelled());

    CancelToken late;
    late.Follow(parent);  // follows a parent already cancelled
    EXPECT_TRUE(late.IsCancelled());

    CancelToken own;
    CancelToken child;
    child.Follow(own);
    child.Cancel();  // a follower cancelled alone leaves its parent be
    EXPECT_FALSE(own.IsCancelled());
}
