// Writing and reading one entry header at the archive's current position,
// byte for byte as the format fixes it.
#include "archive/format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/archive.h"
#include "archive/method_table.h"
#include "base/break_handler.h"
#include "base/messages.h"
#include "os/attributes.h"
#include "os/paths.h"

namespace zq {

EntryHeader entry_header;

namespace {

struct SaveSlot {
    EntryHeader header;
    uint8_t attributes = 0;
} save_slot;

void put_number(std::string& out, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Damage found in the archive: it is not to be written to any more.
[[noreturn]] void damaged(Message code, const char* argument = nullptr) {
    archive_mark_damaged();
    fatal(code, argument);
}

// Buffered reading of one header from the archive's current offset; the
// offset is set just past the header when reading is done.
class HeaderReader {
public:
    explicit HeaderReader(int file) : file_(file) {
        off_t at = ::lseek(file_, 0, SEEK_CUR);
        if (at < 0) damaged(MSG_CORRUPTED);
        start_ = static_cast<uint64_t>(at);
    }

    // One byte; a header cut short is damage.
    uint8_t byte() {
        if (position_ == fill_) refill();
        ++consumed_;
        return buffer_[position_++];
    }

    uint32_t number(int n) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }

    // Bytes up to the terminating 0 (not kept); more than limit bytes is damage.
    std::string text(size_t limit) {
        std::string out;
        for (;;) {
            uint8_t b = byte();
            if (b == 0) return out;
            if (out.size() == limit) damaged(MSG_CORRUPTED);
            out.push_back(static_cast<char>(b));
        }
    }

    uint64_t consumed() const { return consumed_; }

    // Leaves the archive at the first byte after the header.
    void finish() { ::lseek(file_, static_cast<off_t>(start_ + consumed_), SEEK_SET); }

private:
    void refill() {
        for (;;) {
            ssize_t got = ::pread(file_, buffer_, sizeof buffer_, static_cast<off_t>(start_ + consumed_));
            if (got > 0) {
                fill_ = static_cast<size_t>(got);
                position_ = 0;
                return;
            }
            if (got < 0 && errno == EINTR) {
                break_check();
                continue;
            }
            damaged(MSG_CORRUPTED);  // the end of the file inside a header
        }
    }

    int file_;
    uint64_t start_ = 0;
    uint64_t consumed_ = 0;
    uint8_t buffer_[512];
    size_t fill_ = 0;
    size_t position_ = 0;
};

void write_bytes(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(archive.file, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fatal(MSG_WRITE);
        done += static_cast<size_t>(put);
    }
    archive.written = true;
}

}  // namespace

bool stored_name_safe(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

void header_write() {
    const EntryHeader& h = entry_header;
    std::string out;
    out.push_back(static_cast<char>(((h.version & 0x0F) << 4) | (h.method & 0x0F)));
    put_number(out, h.compressed_size, 4);
    put_number(out, h.original_size, 4);
    put_number(out, h.crc, 4);
    put_number(out, h.time, 4);
    if (!archive.options.exclude_paths) out += path_to_stored(h.path);
    out.push_back('\0');
    out += h.name;
    out.push_back('\0');
    std::string block = machine_info_build();
    out.push_back(static_cast<char>(block.size()));
    out += block;
    write_bytes(out);  // one write: a break cannot leave half a header
}

void header_read(bool report_path) {
    EntryHeader& h = entry_header;
    HeaderReader in(archive.file);
    uint8_t type = in.byte();
    bool check_method = false;
    if (type == ENTRY_DELETED) {
        h.method = ENTRY_DELETED;
    } else {
        h.version = static_cast<uint8_t>(type >> 4);
        h.method = static_cast<uint8_t>(type & 0x0F);
        if (h.version < FORMAT_VERSION) damaged(MSG_TEST_VERSION);
        if (h.version > FORMAT_VERSION) damaged(MSG_NEWER_VERSION);
        check_method = h.method >= METHOD_COUNT;
    }
    h.compressed_size = in.number(4);
    h.original_size = in.number(4);
    h.crc = in.number(4);
    h.time = in.number(4);
    std::string stored_path = in.text(PATH_LIMIT);
    h.name = in.text(NAME_LIMIT);
    uint8_t length = in.byte();
    std::string block;
    for (int i = 0; i < length; ++i) block.push_back(static_cast<char>(in.byte()));
    h.header_size = static_cast<int16_t>(in.consumed());
    in.finish();

    h.name_safe = stored_name_safe(h.name);
    if (length > 0) machine_info_take(block);
    if (check_method) damaged(MSG_UNKNOWN_METHOD, h.name.c_str());
    bool unclosed = std::count(stored_path.begin(), stored_path.end(), static_cast<char>(STORED_SKIP)) % 2 != 0;
    h.path = (unclosed && !report_path) ? std::string() : path_from_stored(stored_path);
    // A directory part always ends with a separator, also from other writers.
    if (!h.path.empty() && h.path.back() != PATH_SEPARATOR) h.path.push_back(PATH_SEPARATOR);
}

void header_save() {
    save_slot.header = entry_header;
    save_slot.attributes = attributes;
}

void header_restore() {
    entry_header = save_slot.header;
    attributes = save_slot.attributes;
}

std::string machine_info_build() { return std::string{static_cast<char>(MACHINE_DOS), static_cast<char>(attributes)}; }

void machine_info_take(std::string_view block) {
    if (block.empty()) return;
    if (static_cast<uint8_t>(block[0]) != MACHINE_DOS) {
        attributes = ATTR_ARCHIVE;
    } else if (block.size() >= 2) {
        attributes = static_cast<uint8_t>(block[1]);
    } else {
        attributes = ATTR_ARCHIVE;  // a DOS block without its attribute byte
    }
}

}  // namespace zq
