/*
 * Checks that each engine init passes the QueueReceiveBuffer setting to the installed driver's
 * SetReceiveBufferSize, and that the default is used when the key is missing or its value is too
 * small.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine_fixture.h"

namespace {

// Remembers the receive buffer size the engine hands over.
class BufferRecordingDriver : public RecordingDriver {
 public:
  void SetReceiveBufferSize(uint32_t bytes) override { received = bytes; }
  std::optional<uint32_t> received;
};

class QueueReceiveBufferTest : public EngineFixture {
 protected:
  BufferRecordingDriver bufferDriver_;
  DriverGuard bufferInstalled_{&bufferDriver_};
};

TEST_F(QueueReceiveBufferTest, EveryPassHandsTheSettingToTheDriver) {
  struct Case {
    const char* settings;
    uint32_t bytes;
  };
  // The empty settings and the 1024-byte value both come out as 8u << 20, which is 8388608 bytes.
  const Case cases[] = {
      {"", 8u << 20},
      {"QueueReceiveBuffer = 33554432\n", 33554432},
      {"QueueReceiveBuffer = 1024\n", 8u << 20},  // too small: the default, not a lossy buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // The recorded value is cleared before each pass, so a value left from the previous case
    // cannot satisfy the check.
    bufferDriver_.received.reset();
    writeSettings(c.settings);
    engine_->init();
    ASSERT_TRUE(bufferDriver_.received.has_value());
    EXPECT_EQ(*bufferDriver_.received, c.bytes);
  }
}

}  // namespace
