#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/error.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {

// Reads a stream ahead on a thread of its own, into a few large blocks, so
// that producing the next bytes (inflating a gzip capture) overlaps the
// analysis of the current ones.  Bytes, the end and a read error come out in
// the order the source gave them.  Only the reading thread touches the
// source; Close and the destructor stop it before the source is closed.
class BackgroundStream final : public util::ReadCloser {
 public:
  explicit BackgroundStream(util::StreamPtr src);
  ~BackgroundStream() override;
  BackgroundStream(const BackgroundStream&) = delete;
  BackgroundStream& operator=(const BackgroundStream&) = delete;

  Result<size_t> Read(std::span<uint8_t> dst) override;
  Result<void> Close() override;

 private:
  static constexpr size_t kBlocks = 4;
  // Blocks of half a MiB inflate as fast as larger ones and keep 2 MiB less
  // resident.
  static constexpr size_t kBlockSize = size_t(512) << 10;
  struct block {
    std::vector<uint8_t> data;
    size_t len = 0;
  };

  void run();
  void stop();

  util::StreamPtr src_;
  std::array<block, kBlocks> blocks_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t taken_ = 0;   // blocks the reader has finished with
  uint64_t filled_ = 0;  // blocks the thread has filled
  size_t off_ = 0;       // read position in block taken_
  bool ended_ = false;   // the source has nothing more after block filled_ - 1
  std::optional<Error> err_;
  bool stopping_ = false;
  bool inline_ = false;  // no thread could be started: the source is read directly
  std::thread worker_;
};

}  // namespace tarnwick::pcapio
