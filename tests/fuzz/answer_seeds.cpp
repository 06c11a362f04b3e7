// Writes the seed corpus of the answer parsers' fuzz target: answers as a CD
// and a DVD writer give them, one file per answer, its first byte the kind.
// Usage: fuzz_answer_seeds FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_answer_seeds FOLDER\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    std::vector<std::pair<uint8_t, Bytes>> seeds;

    Bytes disc(34, 0);  // an appendable CD-R with one complete session
    disc[1] = 32;
    disc[2] = 0x0E | 0x01;
    disc[3] = disc[4] = disc[5] = 1;
    disc[6] = 2;
    seeds.push_back({0, disc});

    Bytes track(36, 0);  // a closed track of 300 sectors
    track[1] = 34;
    track[2] = track[3] = 1;
    track[5] = 0x04;
    Put32(track, 24, 302);
    Put32(track, 28, 299);
    seeds.push_back({1, track});
    Bytes open = track;  // the open track after it
    open[2] = open[3] = 2;
    open[6] = 0x40;
    open[7] = 0x01;
    Put32(open, 8, 11702);
    Put32(open, 12, 11702);
    Put32(open, 16, 347000);
    Put32(open, 24, 347000);
    seeds.push_back({1, open});

    Bytes toc(20, 0);  // track 1 and the lead-out
    toc[1] = 18;
    toc[2] = toc[3] = 1;
    toc[5] = 0x14;
    toc[6] = 1;
    toc[13] = 0x14;
    toc[14] = 0xAA;
    Put32(toc, 16, 302);
    seeds.push_back({2, toc});

    Bytes sessions(12, 0);
    sessions[1] = 10;
    sessions[2] = sessions[3] = 1;
    sessions[6] = 1;
    seeds.push_back({3, sessions});

    Bytes atip(28, 0);  // CD-RW, lead-out 79:59:74
    atip[1] = 26;
    atip[6] = 0xC0;
    atip[12] = 79;
    atip[13] = 59;
    atip[14] = 74;
    seeds.push_back({4, atip});

    Bytes config(8, 0);  // DVD+RW
    Put32(config, 0, 4);
    config[7] = 0x1A;
    seeds.push_back({5, config});

    Bytes mode(8 + 52, 0);  // page 05h without block descriptors
    mode[1] = 58;
    mode[8] = 0x05;
    mode[9] = 50;
    mode[10] = 0x01;
    mode[11] = 0x04;
    mode[12] = 8;
    seeds.push_back({6, mode});

    Bytes caps(4 + 16, 0);  // formatted DVD+RW and its one format
    caps[3] = 16;
    Put32(caps, 4, 2295104);
    caps[8] = 0x02;
    caps[10] = 0x08;
    Put32(caps, 12, 2295104);
    caps[16] = 0x26 << 2;
    seeds.push_back({7, caps});

    Bytes fixed(18, 0);  // UNIT ATTENTION, then becoming ready with progress
    fixed[0] = 0x70;
    fixed[2] = 0x06;
    fixed[7] = 10;
    fixed[12] = 0x29;
    seeds.push_back({8, fixed});
    Bytes ready = fixed;
    ready[2] = 0x02;
    ready[12] = 0x04;
    ready[13] = 0x01;
    ready[15] = 0x80;
    ready[16] = 0x40;
    seeds.push_back({8, ready});
    Bytes descriptor(16, 0);
    descriptor[0] = 0x72;
    descriptor[1] = 0x02;
    descriptor[2] = 0x04;
    descriptor[3] = 0x07;
    descriptor[7] = 8;
    descriptor[8] = 0x02;
    descriptor[9] = 6;
    descriptor[12] = 0x80;
    descriptor[13] = 0x12;
    seeds.push_back({8, descriptor});

    int i = 0;
    for (const auto& [kind, bytes] : seeds) {
        std::ofstream out(dir / ("answer-" + std::to_string(i++)), std::ios::binary);
        out.put(static_cast<char>(kind));
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
