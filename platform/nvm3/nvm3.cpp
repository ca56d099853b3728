/*
 * Keeps a log-structured key-value store in a fixed run of flash pages. Each write appends a
 * record stamped with a global sequence number, and the newest record of a key whose checksums
 * hold is its value; a deletion is a record too. Nvm3Store scans page headers and records at open,
 * rebuilds a record index from flash on every lookup, and appends to one active page. When only
 * one free page is left, it copies the oldest page's still-needed records into that page before
 * erasing the old one. The C entry points take the firmware lock, check the handle and translate
 * to store calls.
 */
#include "nvm3.h"

#include <array>
#include <cstring>

#include "nwp_flash.h"

// The layout these constants describe is in nvm3_layout.md.
namespace {

// Chosen: one page per 4 KiB erase sector; magic "N3PG".
constexpr std::uint32_t kPageSize = 4096;
// Integer division: any tail of the nvm3 area smaller than a page is never used.
constexpr std::uint32_t kPageCount = kNwpFlashNvm3Size / kPageSize;
constexpr std::uint32_t kPageMagic = 0x4750334E;
// Page header: magic at 0, page sequence at 4, four 0xFF bytes at 8, and a CRC of the first 12
// bytes at 12.
constexpr std::uint32_t kPageHeaderSize = 16;
// Record header: key at 0, kind at 4, 0xFF at 5, little-endian length at 6, sequence at 8, data
// CRC at 12, and a CRC of the first 16 bytes at 16; the data follows, padded to 4 bytes.
constexpr std::uint32_t kRecordHeaderSize = 20;
constexpr std::uint32_t kPagePayload = kPageSize - kPageHeaderSize;
// Marks "no page" for active_, victims and records not yet placed.
constexpr std::uint32_t kNoPage = UINT32_MAX;

enum RecordKind : std::uint8_t { kKindData = 0, kKindCounter = 1, kKindDeleted = 2 };

// Bitwise reflected CRC-32 with inverted start and end. Passing an earlier result as crc continues
// that checksum over more bytes.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::uint32_t get32(const std::uint8_t* p) {
    // p[3] is widened first because a byte promoted to int and shifted by 24 could overflow a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Rounds up to a multiple of 4: a 5-byte data record takes align4(25) = 28 bytes.
std::uint32_t align4(std::uint32_t n) {
    return (n + 3u) & ~3u;
}

// The store drives the flash directly, not through the SDK commands: it answers even
// when the processor failed to boot.
bool flash_read(std::uint32_t address, std::size_t length, std::uint8_t* out) {
    return nwp_flash_read(address, out, length) == NwpFlashResult::Ok;
}

bool flash_program(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    return nwp_flash_program(address, data, length) == NwpFlashResult::Ok;
}

bool flash_erase(std::uint32_t address, std::size_t length) {
    return nwp_flash_erase(address, length) == NwpFlashResult::Ok;
}

// A record's decoded header plus where it sits. data_ok holds only when the stored data matches
// its CRC.
struct Record {
    std::uint32_t key = 0;
    std::uint8_t kind = 0;
    std::uint16_t length = 0;
    std::uint32_t sequence = 0;
    std::uint32_t data_crc = 0;
    std::uint32_t page = kNoPage;
    std::uint32_t offset = 0;  // of the header, within the page
    bool data_ok = false;
};

enum class PageState : std::uint8_t { Free, InUse, Garbage };

struct Page {
    PageState state = PageState::Free;
    std::uint32_t sequence = 0;
    // Starts just past the page header, so a fresh page's first record goes at offset 16.
    std::uint32_t end = kPageHeaderSize;  // where the next record goes
    bool closed = false;                  // a cut write: nothing more goes here
};

// Results of walking one page: `visit` gets each record with a sound header.
template <typename Visit>
bool walk_records(std::uint32_t base, Page* page, Visit&& visit);

class Nvm3Store {
   public:
    explicit Nvm3Store(std::uint32_t base) : base_(base) {}

    // A scan classifies every page. Garbage pages are erased. With no free page left, the oldest
    // page is erased too, but only when it holds nothing that must move, because append needs one
    // free page to reclaim into. A second pass rescans after any erase; the loop stops early when
    // a pass changes nothing.
    Ecode_t open() {
        opened_ = false;
        for (int pass = 0; pass < 2; pass++) {
            if (Ecode_t e = scan(); e != ECODE_NVM3_OK) return e;
            bool changed = false;
            for (std::uint32_t p = 0; p < kPageCount; p++) {
                if (pages_[p].state != PageState::Garbage) continue;
                // Any flash failure leaves opened_ false, so every entry point then reports
                // NOT_OPENED.
                if (!erase_page(p)) return ECODE_NVM3_ERR_ERASE_FAILED;
                changed = true;
            }
            if (free_pages() == 0) {
                const std::uint32_t oldest = oldest_page();
                if (oldest != kNoPage && !has_unique_live_records(oldest)) {
                    if (!erase_page(oldest)) return ECODE_NVM3_ERR_ERASE_FAILED;
                    changed = true;
                }
            }
            if (!changed) break;
        }
        opened_ = true;
        return ECODE_NVM3_OK;
    }

    void close() { opened_ = false; }
    bool opened() const { return opened_; }

    // The winning record of `key`; absent when never written or deleted.
    Ecode_t find(std::uint32_t key, Record* out) {
        // The index is rebuilt from flash on every lookup, so a find costs a read of every page in
        // use.
        if (!build_index()) return ECODE_NVM3_ERR_READ_FAILED;
        Record best;
        // Records whose data CRC failed are not indexed, so a write cut mid-data leaves the older
        // value as the winner.
        if (!winner(key, &best) || best.kind == kKindDeleted) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        *out = best;
        return ECODE_NVM3_OK;
    }

    Ecode_t read_data(const Record& r, void* out, std::size_t offset, std::size_t length) {
        // The record's data starts right after its 20-byte header.
        const std::uint32_t address = page_address(r.page) + r.offset + kRecordHeaderSize + offset;
        if (length == 0) return ECODE_NVM3_OK;
        return flash_read(address, length, static_cast<std::uint8_t*>(out))
                   ? ECODE_NVM3_OK
                   : ECODE_NVM3_ERR_READ_FAILED;
    }

    // A record must fit on one page: 4000 bytes of data need align4(4020) = 4020, which is at most
    // 4080.
    Ecode_t append(std::uint32_t key, std::uint8_t kind, const void* data, std::uint16_t length) {
        const std::uint32_t size = align4(kRecordHeaderSize + length);
        if (size > kPagePayload) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
        // Each pass writes to the active page if it has room, opens a new page while two or more
        // are free, or reclaims when exactly one is free, keeping that last page as the copy
        // target. The attempt limit turns a store whose reclaims free no room into STORAGE_FULL
        // instead of an endless loop.
        for (std::uint32_t attempt = 0; attempt < 2 * kPageCount + 2; attempt++) {
            if (active_ != kNoPage && !pages_[active_].closed && pages_[active_].end + size <= kPageSize)
                return write_record(active_, key, kind, next_sequence_, data, length);
            if (free_pages() >= 2) {
                if (Ecode_t e = start_page(first_free_page()); e != ECODE_NVM3_OK) return e;
            } else if (free_pages() == 1) {
                if (Ecode_t e = reclaim(); e != ECODE_NVM3_OK) return e;
            } else {
                // With no free page there is nowhere to reclaim into.
                break;
            }
        }
        return ECODE_NVM3_ERR_STORAGE_FULL;
    }

    Ecode_t erase_all() {
        for (std::uint32_t p = 0; p < kPageCount; p++)
            if (pages_[p].state != PageState::Free && !erase_page(p)) return ECODE_NVM3_ERR_ERASE_FAILED;
        // Every page is Free after the erases, so the next append opens a new page.
        active_ = kNoPage;
        return ECODE_NVM3_OK;
    }

    std::size_t count() {
        if (!build_index()) return 0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < index_size_; i++) {
            Record best;
            // Only the index entry at the winner's own page and offset counts. Copies with equal
            // sequence left by an unfinished reclaim are therefore counted once, and deleted keys
            // not at all.
            n += winner(index_[i].key, &best) && best.page == index_[i].page && best.offset == index_[i].offset &&
                 best.kind != kKindDeleted;
        }
        return n;
    }

   private:
    std::uint32_t page_address(std::uint32_t page) const { return base_ + page * kPageSize; }

    // Each page counts as one when its state is Free.
    std::uint32_t free_pages() const {
        std::uint32_t n = 0;
        for (const Page& page : pages_) n += page.state == PageState::Free;
        return n;
    }

    std::uint32_t first_free_page() const {
        for (std::uint32_t p = 0; p < kPageCount; p++)
            if (pages_[p].state == PageState::Free) return p;
        return kNoPage;
    }

    std::uint32_t oldest_page() const {
        std::uint32_t oldest = kNoPage;
        for (std::uint32_t p = 0; p < kPageCount; p++) {
            // The active page is never chosen, so a reclaim never erases the page being written.
            if (pages_[p].state != PageState::InUse || p == active_) continue;
            if (oldest == kNoPage || pages_[p].sequence < pages_[oldest].sequence) oldest = p;
        }
        return oldest;
    }

    std::uint32_t highest_page_sequence() const {
        std::uint32_t highest = 0;
        for (const Page& page : pages_)
            if (page.state == PageState::InUse && page.sequence > highest) highest = page.sequence;
        return highest;
    }

    // Pages with a valid header are InUse. Their records set end, closed and the next sequence
    // number, and the page with the highest sequence becomes active. A page without a valid header
    // is Free only if every byte is erased; anything else, such as a reclaim copy whose header
    // never landed, is Garbage.
    Ecode_t scan() {
        active_ = kNoPage;
        next_sequence_ = 1;
        std::array<std::uint8_t, kPageHeaderSize> header{};
        for (std::uint32_t p = 0; p < kPageCount; p++) {
            Page& page = pages_[p];
            page = Page{};
            if (!flash_read(page_address(p), header.size(), header.data()))
                return ECODE_NVM3_ERR_READ_FAILED;
            if (get32(header.data()) == kPageMagic && get32(header.data() + 12) == crc32(header.data(), 12)) {
                page.state = PageState::InUse;
                page.sequence = get32(header.data() + 4);
                const bool ok = walk_records(page_address(p), &page, [&](const Record& r) {
                    if (r.sequence >= next_sequence_) next_sequence_ = r.sequence + 1;
                });
                if (!ok) return ECODE_NVM3_ERR_READ_FAILED;
                if (active_ == kNoPage || page.sequence > pages_[active_].sequence) active_ = p;
            } else {
                bool erased = false;
                if (Ecode_t e = page_is_erased(p, &erased); e != ECODE_NVM3_OK) return e;
                page.state = erased ? PageState::Free : PageState::Garbage;
            }
        }
        return ECODE_NVM3_OK;
    }

    Ecode_t page_is_erased(std::uint32_t p, bool* erased) {
        std::array<std::uint8_t, 512> chunk{};
        // The page is read in 512-byte chunks and the check stops at the first byte that is not
        // 0xFF.
        for (std::uint32_t offset = 0; offset < kPageSize; offset += chunk.size()) {
            if (!flash_read(page_address(p) + offset, chunk.size(), chunk.data()))
                return ECODE_NVM3_ERR_READ_FAILED;
            for (std::uint8_t byte : chunk) {
                if (byte != 0xFF) {
                    *erased = false;
                    return ECODE_NVM3_OK;
                }
            }
        }
        *erased = true;
        return ECODE_NVM3_OK;
    }

    bool erase_page(std::uint32_t p) {
        if (!flash_erase(page_address(p), kPageSize)) return false;
        // The page goes back to Free with end at the header. Losing the active page clears
        // active_, so append opens another.
        pages_[p] = Page{};
        if (active_ == p) active_ = kNoPage;
        return true;
    }

    Ecode_t write_page_header(std::uint32_t p, std::uint32_t sequence) {
        std::array<std::uint8_t, kPageHeaderSize> header{};
        put32(header.data(), kPageMagic);
        put32(header.data() + 4, sequence);
        // Bytes 8 to 11 stay erased, but the header CRC still covers them.
        put32(header.data() + 8, 0xFFFFFFFF);
        put32(header.data() + 12, crc32(header.data(), 12));
        if (!flash_program(page_address(p), header.data(), header.size()))
            return ECODE_NVM3_ERR_WRITE_FAILED;
        pages_[p].state = PageState::InUse;
        pages_[p].sequence = sequence;
        // A freshly headed page becomes the write target, and that includes the target of a
        // reclaim.
        active_ = p;
        return ECODE_NVM3_OK;
    }

    Ecode_t start_page(std::uint32_t p) {
        pages_[p].end = kPageHeaderSize;
        // One above every page in use, so this page outranks them all when scan picks the active
        // page.
        return write_page_header(p, highest_page_sequence() + 1);
    }

    Ecode_t write_record(std::uint32_t p, std::uint32_t key, std::uint8_t kind, std::uint32_t sequence,
                         const void* data, std::uint16_t length) {
        std::array<std::uint8_t, kRecordHeaderSize + NVM3_MAX_OBJECT_SIZE + 4> buffer;
        // Filling with 0xFF makes the padding and the reserved byte 5 read as erased flash.
        buffer.fill(0xFF);
        put32(buffer.data(), key);
        buffer[4] = kind;
        buffer[5] = 0xFF;
        buffer[6] = static_cast<std::uint8_t>(length);
        buffer[7] = static_cast<std::uint8_t>(length >> 8);
        put32(buffer.data() + 8, sequence);
        if (length > 0) std::memcpy(buffer.data() + kRecordHeaderSize, data, length);
        // The data CRC goes into the header before the header CRC is computed over its first 16
        // bytes.
        put32(buffer.data() + 12, crc32(buffer.data() + kRecordHeaderSize, length));
        put32(buffer.data() + 16, crc32(buffer.data(), 16));
        const std::uint32_t size = align4(kRecordHeaderSize + length);
        const std::uint32_t address = page_address(p) + pages_[p].end;
        // Whatever happens now, this space is used.
        pages_[p].end += size;
        // Copies made by reclaim keep their old sequence, so this only raises next_sequence_ and
        // never lowers it.
        if (sequence >= next_sequence_) next_sequence_ = sequence + 1;
        if (!flash_program(address, buffer.data(), size)) {
            pages_[p].closed = true;
            return ECODE_NVM3_ERR_WRITE_FAILED;
        }
        std::array<std::uint8_t, kRecordHeaderSize + NVM3_MAX_OBJECT_SIZE + 4> check;
        // The record is read back and compared, so a program that reported success but stored
        // other bits also closes the page and fails.
        if (!flash_read(address, size, check.data()) ||
            std::memcmp(check.data(), buffer.data(), size) != 0) {
            pages_[p].closed = true;
            return ECODE_NVM3_ERR_WRITE_FAILED;
        }
        return ECODE_NVM3_OK;
    }

    // Every sound record of the pages in use, read in one pass.
    bool build_index() {
        index_size_ = 0;
        for (std::uint32_t p = 0; p < kPageCount; p++) {
            if (pages_[p].state != PageState::InUse) continue;
            // The walk runs on a copy so that rebuilding the index never changes the page's end or
            // closed state.
            Page scratch = pages_[p];
            const bool ok = walk_records(page_address(p), &scratch, [&](Record r) {
                // Once the index is full, later records are silently left out.
                if (!r.data_ok || index_size_ == index_.size()) return;
                r.page = p;
                index_[index_size_++] = r;
            });
            if (!ok) return false;
        }
        return true;
    }

    bool winner(std::uint32_t key, Record* out) const {
        bool found = false;
        for (std::size_t i = 0; i < index_size_; i++) {
            const Record& r = index_[i];
            // A strictly greater sequence wins, so among equal-sequence copies the first one
            // indexed is kept.
            if (r.key == key && (!found || r.sequence > out->sequence)) {
                *out = r;
                found = true;
            }
        }
        return found;
    }

    // The records of `page` that must move before it is erased: winners with no copy
    // on another page, and deletions that still hide an older record elsewhere.
    template <typename Visit>
    bool for_each_unique_live(std::uint32_t page, Visit&& visit) {
        if (!build_index()) return false;
        for (std::size_t i = 0; i < index_size_; i++) {
            const Record& r = index_[i];
            if (r.page != page) continue;
            Record best;
            // Only the key's current winner can need moving; older records of the key are dropped
            // with the page.
            if (!winner(r.key, &best) || best.sequence != r.sequence) continue;
            bool older = false, copy = false;
            for (std::size_t j = 0; j < index_size_; j++) {
                const Record& other = index_[j];
                if (other.page == page || other.key != r.key) continue;
                older |= other.sequence < r.sequence;
                copy |= other.sequence == r.sequence;
            }
            // A copy with the same sequence elsewhere already survives the erase. A deletion with
            // no older record elsewhere hides nothing, so it can simply vanish.
            if (copy || (r.kind == kKindDeleted && !older)) continue;
            visit(r);
        }
        return true;
    }

    bool has_unique_live_records(std::uint32_t page) {
        bool any = false;
        for_each_unique_live(page, [&](const Record&) { any = true; });
        return any;
    }

    Ecode_t reclaim() {
        // The victim is the oldest page in use other than the active one; the target is the single
        // free page append left.
        const std::uint32_t victim = oldest_page();
        const std::uint32_t target = first_free_page();
        if (victim == kNoPage || target == kNoPage) return ECODE_NVM3_ERR_STORAGE_FULL;
        // The target's state stays Free while records are copied into it, so a cut here leaves it
        // headerless and scan treats it as Garbage.
        pages_[target].end = kPageHeaderSize;
        // The moving records are chosen before the first copy changes the index.
        std::size_t moving = 0;
        if (!for_each_unique_live(victim, [&](const Record& r) { moving_[moving++] = r; }))
            return ECODE_NVM3_ERR_READ_FAILED;
        std::array<std::uint8_t, NVM3_MAX_OBJECT_SIZE> data{};
        for (std::size_t i = 0; i < moving; i++) {
            const Record& r = moving_[i];
            if (Ecode_t e = read_data(r, data.data(), 0, r.length); e != ECODE_NVM3_OK) return e;
            // The original sequence is kept so the copy never outranks a newer write of the same
            // key.
            if (Ecode_t e = write_record(target, r.key, r.kind, r.sequence, data.data(), r.length); e != ECODE_NVM3_OK)
                return e;
        }
        // The header last: until it is there, the copy is garbage and the victim rules.
        if (Ecode_t e = write_page_header(target, highest_page_sequence() + 1); e != ECODE_NVM3_OK) return e;
        // If this erase is cut, both copies share a sequence; winner, count and the next reclaim
        // all treat them as one record.
        if (!erase_page(victim)) return ECODE_NVM3_ERR_ERASE_FAILED;
        return ECODE_NVM3_OK;
    }

    std::uint32_t base_;
    std::array<Page, kPageCount> pages_{};
    std::uint32_t active_ = kNoPage;
    std::uint32_t next_sequence_ = 1;
    bool opened_ = false;
    // Room for the smallest records filling every page.
    static constexpr std::size_t kMaxRecords = kNwpFlashNvm3Size / kRecordHeaderSize;
    std::array<Record, kMaxRecords> index_{};
    std::size_t index_size_ = 0;
    // A page holds at most 4080 / 20 = 204 records, so one victim's moving records always fit.
    std::array<Record, kPagePayload / kRecordHeaderSize> moving_{};
};

template <typename Visit>
bool walk_records(std::uint32_t base, Page* page, Visit&& visit) {
    std::array<std::uint8_t, kRecordHeaderSize> header{};
    // Record headers are read one after another from offset 16, each header's length giving the
    // next offset.
    std::uint32_t offset = kPageHeaderSize;
    page->closed = false;
    while (offset + kRecordHeaderSize <= kPageSize) {
        if (!flash_read(base + offset, header.size(), header.data()))
            return false;
        bool erased = true;
        for (std::uint8_t byte : header) erased &= byte == 0xFF;
        // An all-0xFF header marks the end of what has been written on this page.
        if (erased) break;
        Record r;
        r.key = get32(header.data());
        r.kind = header[4];
        r.length = static_cast<std::uint16_t>(header[6] | (header[7] << 8));
        r.sequence = get32(header.data() + 8);
        r.data_crc = get32(header.data() + 12);
        r.offset = offset;
        const std::uint32_t size = align4(kRecordHeaderSize + r.length);
        // Any header failure ends the walk: the record's length cannot be trusted to find the next
        // one.
        if (get32(header.data() + 16) != crc32(header.data(), 16) || r.kind > kKindDeleted ||
            r.length > NVM3_MAX_OBJECT_SIZE || offset + size > kPageSize) {
            page->closed = true;  // a write cut inside its header: the rest is not trusted
            break;
        }
        std::array<std::uint8_t, NVM3_MAX_OBJECT_SIZE> data{};
        if (r.length > 0 &&
            !flash_read(base + offset + kRecordHeaderSize, r.length, data.data()))
            return false;
        // A data CRC mismatch is reported through data_ok instead of stopping the walk, because
        // the header's length still locates the next record.
        r.data_ok = crc32(data.data(), r.length) == r.data_crc;
        visit(r);
        offset += size;
    }
    page->end = offset;
    // A page with no room left for even one more header is closed so append moves on.
    if (offset + kRecordHeaderSize > kPageSize) page->closed = true;
    return true;
}

Nvm3Store& default_store() {
    // A function-local static is built on first call, so g_default_handle can use it whatever
    // order globals are initialised in.
    static Nvm3Store store(kNwpFlashNvm3Base);
    return store;
}

// Every entry point: the firmware's lock around the whole operation.
class Nvm3Lock {
   public:
    // Taken for an entry point's whole body and released by the destructor on every return path.
    Nvm3Lock() { nvm3_lockBegin(); }
    ~Nvm3Lock() { nvm3_lockEnd(); }
    Nvm3Lock(const Nvm3Lock&) = delete;
    Nvm3Lock& operator=(const Nvm3Lock&) = delete;
};

}  // namespace

struct nvm3_Handle {
    Nvm3Store* store;
};

namespace {

nvm3_Handle g_default_handle{&default_store()};

Nvm3Store* store_of(nvm3_Handle_t* h) {
    // A null handle and a store that is not open give the same null result, so both report
    // NOT_OPENED.
    if (h == nullptr || !h->store->opened()) return nullptr;
    return h->store;
}

Ecode_t write_object(nvm3_Handle_t* h, nvm3_ObjectKey_t key, std::uint8_t kind, const void* value, std::size_t len) {
    Nvm3Store* store = store_of(h);
    if (store == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
    // Checked before the cast to 16 bits, so a length is never truncated.
    if (len > NVM3_MAX_OBJECT_SIZE) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
    if (value == nullptr && len > 0) return ECODE_NVM3_ERR_PARAMETER;
    return store->append(key, kind, value, static_cast<std::uint16_t>(len));
}

Ecode_t find_kind(nvm3_Handle_t* h, nvm3_ObjectKey_t key, std::uint8_t kind, Record* out) {
    Nvm3Store* store = store_of(h);
    if (store == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
    if (Ecode_t e = store->find(key, out); e != ECODE_NVM3_OK) return e;
    // find has already excluded deleted keys, so only the data versus counter mismatch remains.
    if (out->kind != kind)
        return kind == kKindData ? ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA : ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
    return ECODE_NVM3_OK;
}

Ecode_t read_counter_locked(nvm3_Handle_t* h, nvm3_ObjectKey_t key, std::uint32_t* value) {
    Record r;
    if (Ecode_t e = find_kind(h, key, kKindCounter, &r); e != ECODE_NVM3_OK) return e;
    std::uint8_t bytes[4];
    // The counter is read from its first 4 data bytes, little-endian as written.
    if (Ecode_t e = h->store->read_data(r, bytes, 0, sizeof bytes); e != ECODE_NVM3_OK) return e;
    *value = get32(bytes);
    return ECODE_NVM3_OK;
}

Ecode_t write_counter_locked(nvm3_Handle_t* h, nvm3_ObjectKey_t key, std::uint32_t value) {
    std::uint8_t bytes[4];
    put32(bytes, value);
    return write_object(h, key, kKindCounter, bytes, sizeof bytes);
}

}  // namespace

nvm3_Handle_t* const nvm3_defaultHandle = &g_default_handle;

Ecode_t nvm3_initDefault(void) {
    Nvm3Lock lock;
    return default_store().open();
}

Ecode_t nvm3_deinitDefault(void) {
    Nvm3Lock lock;
    default_store().close();
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
    Nvm3Lock lock;
    Nvm3Store* store = store_of(h);
    if (store == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
    Record r;
    if (Ecode_t e = store->find(key, &r); e != ECODE_NVM3_OK) return e;
    // Any kind other than counter is reported as data.
    if (type != nullptr) *type = r.kind == kKindCounter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
    if (len != nullptr) *len = r.length;
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len) {
    return nvm3_readPartialData(h, key, value, 0, len);
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len) {
    Nvm3Lock lock;
    Record r;
    if (Ecode_t e = find_kind(h, key, kKindData, &r); e != ECODE_NVM3_OK) return e;
    if (value == nullptr && len > 0) return ECODE_NVM3_ERR_PARAMETER;
    // Written as a subtraction so ofs plus len cannot overflow: with length 10, ofs 8 and len 3, 3
    // > 2 fails.
    if (ofs > r.length || len > r.length - ofs) return ECODE_NVM3_ERR_READ_DATA_SIZE;
    return h->store->read_data(r, value, ofs, len);
}

Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len) {
    Nvm3Lock lock;
    return write_object(h, key, kKindData, value, len);
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    Nvm3Lock lock;
    Nvm3Store* store = store_of(h);
    if (store == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
    Record r;
    if (Ecode_t e = store->find(key, &r); e != ECODE_NVM3_OK) return e;
    // The lookup comes first so an absent key returns KEY_NOT_FOUND and writes no deletion record.
    return store->append(key, kKindDeleted, nullptr, 0);
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value) {
    Nvm3Lock lock;
    if (value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    return read_counter_locked(h, key, value);
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
    Nvm3Lock lock;
    return write_counter_locked(h, key, value);
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue) {
    Nvm3Lock lock;
    std::uint32_t value = 0;
    // An absent counter starts from 0.
    if (Ecode_t e = read_counter_locked(h, key, &value); e != ECODE_NVM3_OK && e != ECODE_NVM3_ERR_KEY_NOT_FOUND)
        return e;
    // Unsigned increment: UINT32_MAX wraps to 0. The lock keeps read and write as one step against
    // other entry points.
    value++;
    if (Ecode_t e = write_counter_locked(h, key, value); e != ECODE_NVM3_OK) return e;
    if (newValue != nullptr) *newValue = value;
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* h) {
    Nvm3Lock lock;
    Nvm3Store* store = store_of(h);
    if (store == nullptr) return ECODE_NVM3_ERR_NOT_OPENED;
    // next_sequence_ is left as it is, so later records continue the numbering.
    return store->erase_all();
}

size_t nvm3_countObjects(nvm3_Handle_t* h) {
    Nvm3Lock lock;
    Nvm3Store* store = store_of(h);
    // A store that is not open, or a read failure in count, gives 0, the same as an empty store.
    return store == nullptr ? 0 : store->count();
}
