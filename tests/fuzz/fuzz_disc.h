// The disc a fuzz input describes, shared by the fuzz target and the program
// that writes its seed corpus.
//
// Layout of an input: one byte whose low two bits give the number of sessions
// less one, a little-endian 16-bit start sector per session, then the
// disc's sectors from sector 16 on, 2048 bytes each (a short last sector is
// padded with zeros). Sectors 0 to 15 read as zeros; sectors beyond the input
// cannot be read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/sector_reader.h"

namespace vorlane::fuzz {

constexpr uint32_t kFirstStoredSector = 16;

class FuzzDisc : public SectorReader {
  public:
    FuzzDisc(const uint8_t* data, size_t size) {
        if (size < 1) return;
        const size_t n = 1 + (data[0] & 3);
        if (size < 1 + 2 * n) return;
        for (size_t i = 0; i < n; ++i)
            starts_.push_back(static_cast<uint32_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8)));
        data_ = data + 1 + 2 * n;
        size_ = size - 1 - 2 * n;
        end_ = kFirstStoredSector + static_cast<uint32_t>((size_ + 2047) / 2048);
    }

    int SessionCount() override { return static_cast<int>(starts_.size()); }
    bool TrackStart(int Track, uint32_t& Lba) override {
        if (Track < 1 || Track > SessionCount()) return false;
        Lba = starts_[static_cast<size_t>(Track - 1)];
        return true;
    }
    bool ReadSectors(uint32_t Lba, uint32_t Count, uint8_t* Buffer) override {
        if (uint64_t{Lba} + Count > end_) return false;
        for (uint32_t i = 0; i < Count; ++i, Buffer += 2048) {
            std::memset(Buffer, 0, 2048);
            const uint64_t s = uint64_t{Lba} + i;
            if (s < kFirstStoredSector) continue;
            const uint64_t at = (s - kFirstStoredSector) * 2048;
            std::memcpy(Buffer, data_ + at,
                        static_cast<size_t>(std::min<uint64_t>(2048, size_ - at)));
        }
        return true;
    }
    uint32_t End() const { return end_; }

  private:
    std::vector<uint32_t> starts_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint32_t end_ = 0;
};

// Encodes sessions and sectors (sector number -> 2048 bytes) as an input;
// all-zero sectors at the end are left out.
inline std::string EncodeDisc(const std::vector<uint32_t>& starts,
                              const std::vector<std::pair<uint32_t, const uint8_t*>>& sectors) {
    std::string out(1, static_cast<char>((starts.size() - 1) & 3));
    for (uint32_t s : starts) {
        out += static_cast<char>(s & 0xFF);
        out += static_cast<char>((s >> 8) & 0xFF);
    }
    uint32_t last = kFirstStoredSector;
    for (auto& [lba, bytes] : sectors)
        if (lba >= kFirstStoredSector &&
            std::any_of(bytes, bytes + 2048, [](uint8_t b) { return b != 0; }))
            last = std::max(last, lba + 1);
    std::string image(size_t{last - kFirstStoredSector} * 2048, '\0');
    for (auto& [lba, bytes] : sectors)
        if (lba >= kFirstStoredSector && lba < last)
            std::memcpy(image.data() + size_t{lba - kFirstStoredSector} * 2048, bytes, 2048);
    return out + image;
}

}  // namespace vorlane::fuzz
