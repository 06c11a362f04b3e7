// A growable in-memory byte stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorlane {

class TMemoryStream {
  public:
    void Clear() {
        data_.clear();
        // Releases the capacity too, not just the contents.
        data_.shrink_to_fit();
        pos_ = 0;
    }
    void Write(const void* p, size_t n) {
        // Writing past the end grows the buffer; if SetPosition moved past the end, resize fills
        // the gap with zeros.
        if (pos_ + n > data_.size()) data_.resize(pos_ + n);
        std::memcpy(data_.data() + pos_, p, n);
        pos_ += n;
    }
    void WriteZeros(size_t n) {
        if (pos_ + n > data_.size()) data_.resize(pos_ + n);
        std::memset(data_.data() + pos_, 0, n);
        pos_ += n;
    }
    // Reads up to n bytes from the current position.
    size_t Read(void* p, size_t n) {
        // A position at or past the end reads nothing: with size 10, pos 7 and n 5, k is 3.
        size_t k = pos_ < data_.size() ? std::min(n, data_.size() - pos_) : 0;
        if (k) std::memcpy(p, data_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    void Reserve(size_t n) { data_.reserve(n); }
    size_t Size() const { return data_.size(); }
    size_t Position() const { return pos_; }
    void SetPosition(size_t p) { pos_ = p; }
    const uint8_t* Memory() const { return data_.data(); }

  private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace vorlane
