// Reads a fuzz input front to back as a little script: fields of fixed size, zero once it runs out,
// so that hand-made seeds stay easy to write and every input replays the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brm::fuzz {

class ByteScript {
 public:
  ByteScript(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool done() const { return at_ == size_; }

  // Little-endian, `bytes` wide.
  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes && at_ < size_; ++i) value |= std::uint64_t{data_[at_++]} << (8 * i);
    return value;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(number(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }

  // Up to `count` bytes: fewer when the input ends first.
  std::vector<std::uint8_t> bytes(std::size_t count) {
    count = std::min(count, size_ - at_);
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + count);
    at_ += count;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace brm::fuzz
