/*
 * A worker thread fills a ring of blocks from the source while Read drains it. The counters
 * filled_ and taken_ only grow and change under mu_; modulo kBlocks they give the slot. With
 * filled_ 5 and taken_ 2, slots 2, 3 and 0 wait for the reader and slot 1 is the next to fill.
 */
#include "pcapio/background.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tarnwick::pcapio {

BackgroundStream::BackgroundStream(util::StreamPtr src) : src_(std::move(src)) {
  for (auto& b : blocks_) b.data.resize(kBlockSize);
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    inline_ = true;
  }
}

BackgroundStream::~BackgroundStream() { stop(); }

void BackgroundStream::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Waits for a source read in progress to return. After Close the destructor comes here again and
  // finds nothing to join.
  if (worker_.joinable()) worker_.join();
}

Result<void> BackgroundStream::Close() {
  stop();
  return src_->Close();
}

void BackgroundStream::run() {
  for (;;) {
    block* b;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || filled_ - taken_ < kBlocks; });
      if (stopping_) return;
      b = &blocks_[filled_ % kBlocks];
    }
    // The block is the thread's alone until filled_ moves past it.
    size_t len = 0;
    std::optional<Error> err;
    bool end = false;
    // Short reads are gathered, so only the last block can be partly full.
    while (len < b->data.size()) {
      auto n = src_->Read(std::span(b->data).subspan(len));
      if (!n) {
        err = std::move(n.error());
        break;
      }
      if (*n == 0) {
        end = true;
        break;
      }
      len += *n;
    }
    {
      std::lock_guard lock(mu_);
      b->len = len;
      // Bytes that came before an end or error still go out as a short block. An empty one is not
      // counted, since Read would return 0 for it, which means the end.
      if (len > 0) filled_++;
      if (err) err_ = std::move(err);
      if (end || err_) ended_ = true;
    }
    cv_.notify_all();
    // A moved-from optional still holds a value, so err tests true here.
    if (end || err) return;
  }
}

Result<size_t> BackgroundStream::Read(std::span<uint8_t> dst) {
  if (inline_) return src_->Read(dst);
  if (dst.empty()) return size_t{0};
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return taken_ < filled_ || ended_; });
  // The end or error shows only once every filled block is drained, and later calls get it again.
  if (taken_ == filled_) {
    if (err_) return Fail(*err_);
    return size_t{0};
  }
  block& b = blocks_[taken_ % kBlocks];
  lock.unlock();
  // The thread does not write a filled block until the reader lets it go.
  size_t n = std::min(dst.size(), b.len - off_);
  std::memcpy(dst.data(), b.data.data() + off_, n);
  off_ += n;
  if (off_ == b.len) {
    off_ = 0;
    lock.lock();
    taken_++;
    lock.unlock();
    cv_.notify_all();
  }
  return n;
}

}  // namespace tarnwick::pcapio
