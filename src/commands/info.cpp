// The ? command (expand the stored information text to standard output) and
// the hidden MAKEINFO command (pack a text file with HSC into C++ source).
#include "commands/info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "archive/method_table.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "commands/command_line.h"
#include "commands/drivers.h"

namespace zq {

namespace {

struct InfoState {
    uint16_t info_remaining = 0;     // stored bytes not yet handed out
    const U8B* read_pos = nullptr;   // next stored byte
    uint16_t info_count = 0;         // packed bytes written as source so far
    bool too_long = false;           // more than infolen can count
    std::FILE* source = nullptr;     // the source file MAKEINFO writes
};
InfoState info;

const char* const kSourceHeader = "#include <stdio.h>\n#include \"machine.h\"\n\nU8B infodat[]={\n";
const char* const kSourceTrailer = "\n};\n\nU16B infolen=%d;\n";

}  // namespace

void info_reader_start() {
    info.info_remaining = infolen;
    info.read_pos = infodat;
}

int info_reader(uint8_t* buffer, int n) {
    int k = n < info.info_remaining ? n : info.info_remaining;
    for (int i = 0; i < k; ++i) buffer[i] = info.read_pos[i];
    info.read_pos += k;
    info.info_remaining = static_cast<uint16_t>(info.info_remaining - k);
    return k;
}

void info_writer_start(std::FILE* source) {
    info.source = source;
    info.info_count = 0;
    info.too_long = false;
}

void info_writer(const uint8_t* buffer, int n) {
    for (int i = 0; i < n; ++i) {
        std::fputs(info.info_count == 0 ? "\t" : ",", info.source);
        if (info.info_count == 0xFFFF) info.too_long = true;
        ++info.info_count;
        if (info.info_count % 16 == 0) std::fputs("\n\t", info.source);
        std::fprintf(info.source, "0x%02X", buffer[i]);
    }
}

uint16_t info_written() { return info.info_count; }

void show_info() {
    FileSink out(STDOUT_FILENO);
    info_reader_start();
    ReaderSource in(info_reader);
    print_banner(false);
    method_table[METHOD_HSC].unpack(in, out, {});
    std::fflush(stdout);
    std::exit(99);
}

void make_info(const char* input, const char* output) {
    int in = ::open(input, O_RDONLY);
    struct stat st {};
    // A directory opens on this system but holds no text: treat it as a
    // file that cannot be opened.
    if (in < 0 || ::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) std::exit(99);
    std::FILE* out = std::fopen(output, "w");
    if (!out) std::exit(99);

    FileSource source(in);
    WriterSink packed(info_writer);
    info_writer_start(out);
    std::fputs(kSourceHeader, out);
    method_table[METHOD_HSC].pack(source, packed, {});
    std::fprintf(out, kSourceTrailer, static_cast<int>(info.info_count));

    std::fclose(out);
    ::close(in);
    // A text that packs to 65536 bytes or more would wrap infolen and be
    // shown cut short: refuse it like a file that cannot be opened.
    if (info.too_long) {
        std::remove(output);
        std::exit(99);
    }
    std::exit(0);
}

}  // namespace zq
