// Readiness reports reach a service manager's socket in the order it relies on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vexa/engine/service_notify.h"

namespace {

class ServiceNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps parallel test processes apart, and any leftover file is unlinked because bind
    // fails on an existing path.
    path_ = "/tmp/vexa-notify-" + std::to_string(::getpid());
    ::unlink(path_.c_str());
    // The socket is nonblocking, so received() stops once the queue is drained instead of waiting.
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy leaves room for the terminating zero, which address{} already supplies.
    path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    // resetForTests runs after NOTIFY_SOCKET is set, so every test starts from the notify code's
    // reset state.
    vexa::service::resetForTests();
  }
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(socket_);
    ::unlink(path_.c_str());
  }

  // The first line of every message received so far.
  std::vector<std::string> received() {
    std::vector<std::string> lines;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
      // Zero, or an error such as EAGAIN on an empty queue, ends the drain.
      if (n <= 0) break;
      std::string message(buffer, static_cast<size_t>(n));
      lines.push_back(message.substr(0, message.find('\n')));
    }
    return lines;
  }

  std::string path_;
  int socket_ = -1;
};

using Lines = std::vector<std::string>;

// READY=1 is sent only once both events have been reported, and later filteringStarted calls send
// nothing.
TEST_F(ServiceNotifyTest, ReadyOnlyOnceFilteringAndControlServiceAreBothSettled) {
  vexa::service::filteringStarted();
  EXPECT_EQ(received(), Lines{});
  vexa::service::controlServiceSettled();
  EXPECT_EQ(received(), Lines{"READY=1"});
  // A restart pass the controller asked for is no new readiness.
  vexa::service::filteringStarted();
  EXPECT_EQ(received(), Lines{});
}

// After RELOADING=1, the next filteringStarted sends READY=1 again, and stopping sends STOPPING=1.
TEST_F(ServiceNotifyTest, ReloadIsReadyAgainAfterTheNextPassAndStopIsReported) {
  vexa::service::controlServiceSettled();
  vexa::service::filteringStarted();
  vexa::service::reloadRequested();
  EXPECT_EQ(received(), (Lines{"READY=1", "RELOADING=1"}));
  vexa::service::filteringStarted();
  vexa::service::stopping();
  EXPECT_EQ(received(), (Lines{"READY=1", "STOPPING=1"}));
}

}  // namespace
