/*
 * Implements VornString with a small inline buffer. The text stays in the object until it needs
 * more than 7 bytes plus the terminator; then it moves to a heap buffer, and a non-null `heap`
 * marks that state. Every edit goes through the internal helpers reserve, set_bytes, cat_bytes and
 * truncate, which keep `size` and the terminator in step. Public functions check their arguments
 * with vorn_string_assert and crash with the failed condition as the message. The printf variants
 * first measure the formatted length with vsnprintf, then format into a temporary buffer and
 * append it.
 */
#include "core/vorn_string.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/check.h"

namespace {

constexpr std::size_t kVornStringInlineCapacity = 8;  // 7 bytes and the terminator

}  // namespace

// Invariant: data[size] is '\0' and size + 1 never exceeds the capacity. `size` may count embedded
// zero bytes.
struct VornString {
    char* heap;  // null while the text is inline
    std::size_t size;
    std::size_t alloc;  // capacity of `heap`, terminator included
    char inline_buffer[kVornStringInlineCapacity];
};

// Misuse stops the chip with the failed condition as the message.
#define vorn_string_assert(condition)                \
    do {                                             \
        if (__builtin_expect(!(condition), 0)) {     \
            __vorn_crash_implementation(#condition); \
        }                                            \
    } while (0)

namespace {

// Resolved on every access, so an inline string stays valid after its struct has been copied.
char* vorn_string_data(VornString* string) {
    return string->heap ? string->heap : string->inline_buffer;
}

const char* vorn_string_data(const VornString* string) {
    return string->heap ? string->heap : string->inline_buffer;
}

// The capacity counts the terminator: 8 while inline, `alloc` once on the heap.
std::size_t vorn_string_capacity(const VornString* string) {
    return string->heap ? string->alloc : kVornStringInlineCapacity;
}

// Makes room for `size` bytes plus the terminator, keeping the content.
void vorn_string_reserve(VornString* string, std::size_t size) {
    if (size + 1 <= vorn_string_capacity(string)) return;
    // Grows by half plus 8 until the text fits. Example: an inline string that needs 20 bytes goes
    // from 8 to 8 + 4 + 8 = 20, which is still below 21, and then to 20 + 10 + 8 = 38.
    std::size_t alloc = vorn_string_capacity(string);
    while (alloc < size + 1) alloc = alloc + alloc / 2 + 8;
    char* buffer = static_cast<char*>(malloc(alloc));
    // Copies size + 1 bytes, so the terminator moves along with the text. Freeing a null `heap`
    // (the inline case) does nothing.
    std::memcpy(buffer, vorn_string_data(string), string->size + 1);
    free(string->heap);
    string->heap = buffer;
    string->alloc = alloc;
}

void vorn_string_set_bytes(VornString* string, const char* data, std::size_t size) {
    vorn_string_reserve(string, size);
    char* text = vorn_string_data(string);
    // memmove because the source may overlap the text, as when vorn_string_set_n copies part of a
    // string onto itself. In that case the new size is not larger than the old one, so reserve
    // keeps the buffer in place.
    std::memmove(text, data, size);
    text[size] = '\0';
    string->size = size;
}

void vorn_string_cat_bytes(VornString* string, const char* data, std::size_t size) {
    // Appending a string to itself: find the bytes again after the buffer moves.
    const char* old = vorn_string_data(string);
    // The check covers the whole capacity, not only the text. Example: appending "abc" to itself
    // records offset 0, reserves 6, and then reads the source again from the possibly moved
    // buffer.
    const bool own = data >= old && data < old + vorn_string_capacity(string);
    const std::size_t offset = own ? static_cast<std::size_t>(data - old) : 0;
    vorn_string_reserve(string, string->size + size);
    char* text = vorn_string_data(string);
    if (own) data = text + offset;
    std::memmove(text + string->size, data, size);
    string->size += size;
    text[string->size] = '\0';
}

// Only ever shortens the string. The allocation is kept, and the string never moves back inline
// here.
void vorn_string_truncate(VornString* string, std::size_t size) {
    if (size >= string->size) return;
    string->size = size;
    vorn_string_data(string)[size] = '\0';
}

}  // namespace

// Starts empty and inline; `alloc` stays 0 until the text moves to the heap.
VornString* vorn_string_alloc(void) {
    auto* string = static_cast<VornString*>(malloc(sizeof(VornString)));
    string->heap = nullptr;
    string->size = 0;
    string->alloc = 0;
    string->inline_buffer[0] = '\0';
    return string;
}

VornString* vorn_string_alloc_set(const VornString* other) {
    VornString* string = vorn_string_alloc();
    vorn_string_set(string, other);
    return string;
}

VornString* vorn_string_alloc_set_str(const char* text) {
    VornString* string = vorn_string_alloc();
    vorn_string_set_str(string, text);
    return string;
}

VornString* vorn_string_alloc_vprintf(const char* format, va_list arguments) {
    VornString* string = vorn_string_alloc();
    vorn_string_vprintf(string, format, arguments);
    return string;
}

// Releases the heap buffer, if any, and then the object itself.
void vorn_string_free(VornString* string) {
    vorn_string_assert(string != nullptr);
    free(string->heap);
    free(string);
}

// The struct copy hands the source's heap buffer to the destination, so the source object is freed
// without freeing that buffer. Inline text is carried in the copied bytes.
void vorn_string_move(VornString* destination, VornString* source) {
    vorn_string_assert(destination != nullptr && source != nullptr && destination != source);
    free(destination->heap);
    *destination = *source;
    free(source);
}

// Drops any heap buffer and returns to the empty inline state.
void vorn_string_reset(VornString* string) {
    vorn_string_assert(string != nullptr);
    free(string->heap);
    string->heap = nullptr;
    string->size = 0;
    string->alloc = 0;
    string->inline_buffer[0] = '\0';
}

void vorn_string_set(VornString* string, const VornString* other) {
    vorn_string_assert(string != nullptr && other != nullptr);
    // Assigning a string to itself changes nothing.
    if (string != other) vorn_string_set_bytes(string, vorn_string_data(other), other->size);
}

void vorn_string_set_str(VornString* string, const char* text) {
    vorn_string_assert(string != nullptr && text != nullptr);
    vorn_string_set_bytes(string, text, strlen(text));
}

// The length is clamped to what remains after the offset. Example: "hello" with offset 3 and
// length 10 gives "lo".
void vorn_string_set_n(VornString* string, const VornString* other, std::size_t offset, std::size_t length) {
    vorn_string_assert(string != nullptr && other != nullptr);
    vorn_string_assert(offset <= other->size);
    const std::size_t available = other->size - offset;
    vorn_string_set_bytes(string, vorn_string_data(other) + offset, length < available ? length : available);
}

int vorn_string_vprintf(VornString* string, const char* format, va_list arguments) {
    vorn_string_assert(string != nullptr && format != nullptr);
    // The text is emptied before formatting, so an argument that points at this string's own text
    // reads as empty. The allocation is kept.
    string->size = 0;
    vorn_string_data(string)[0] = '\0';
    return vorn_string_cat_vprintf(string, format, arguments);
}

int vorn_string_printf(VornString* string, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = vorn_string_vprintf(string, format, arguments);
    va_end(arguments);
    return result;
}

void vorn_string_cat(VornString* string, const VornString* other) {
    vorn_string_assert(string != nullptr && other != nullptr);
    vorn_string_cat_bytes(string, vorn_string_data(other), other->size);
}

void vorn_string_cat_str(VornString* string, const char* text) {
    vorn_string_assert(string != nullptr && text != nullptr);
    vorn_string_cat_bytes(string, text, strlen(text));
}

int vorn_string_cat_vprintf(VornString* string, const char* format, va_list arguments) {
    vorn_string_assert(string != nullptr && format != nullptr);
    // The list is copied for measuring because a va_list can be walked only once. A result of 0 or
    // less (empty output or a formatting error) is returned with the string unchanged.
    va_list measure;
    va_copy(measure, arguments);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return length;
    // Formatted into its own buffer first: the arguments may point into this string.
    char* text = static_cast<char*>(malloc(static_cast<std::size_t>(length) + 1));
    vsnprintf(text, static_cast<std::size_t>(length) + 1, format, arguments);
    vorn_string_cat_bytes(string, text, static_cast<std::size_t>(length));
    free(text);
    return length;
}

int vorn_string_cat_printf(VornString* string, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = vorn_string_cat_vprintf(string, format, arguments);
    va_end(arguments);
    return result;
}

void vorn_string_push_back(VornString* string, char byte) {
    vorn_string_assert(string != nullptr);
    vorn_string_cat_bytes(string, &byte, 1);
}

// Keeps the first `count` bytes.
void vorn_string_left(VornString* string, std::size_t count) {
    vorn_string_assert(string != nullptr);
    vorn_string_truncate(string, count);
}

// Removes the first `index` bytes, and the terminator moves with the text. Example: "hello" with
// index 2 gives "llo". An index at or past the end empties the string.
void vorn_string_right(VornString* string, std::size_t index) {
    vorn_string_assert(string != nullptr);
    if (index >= string->size) {
        vorn_string_truncate(string, 0);
        return;
    }
    char* text = vorn_string_data(string);
    std::memmove(text, text + index, string->size - index + 1);
    string->size -= index;
}

// Example: "hello" with index 1 and count 3 first becomes "ello" and then "ell".
void vorn_string_mid(VornString* string, std::size_t index, std::size_t count) {
    vorn_string_right(string, index);
    vorn_string_left(string, count);
}

void vorn_string_trim(VornString* string, const char* characters) {
    vorn_string_assert(string != nullptr && characters != nullptr);
    const char* text = vorn_string_data(string);
    std::size_t end = string->size;
    while (end > 0 && strchr(characters, text[end - 1]) != nullptr && text[end - 1] != '\0') end--;
    std::size_t begin = 0;
    while (begin < end && strchr(characters, text[begin]) != nullptr && text[begin] != '\0') begin++;
    vorn_string_truncate(string, end);
    vorn_string_right(string, begin);
}

// Replaces `length` bytes at `position` with `text`. The tail is moved with its terminator before
// the new bytes are copied in. Example: "hello" with position 1, length 3 and "EY": "o\0" moves to
// index 3, giving "hEYo" with size 4.
void vorn_string_replace_at(VornString* string, std::size_t position, std::size_t length, const char* text) {
    vorn_string_assert(string != nullptr && text != nullptr);
    vorn_string_assert(position <= string->size && length <= string->size - position);
    const std::size_t insert = strlen(text);
    const std::size_t size = string->size - length + insert;
    vorn_string_reserve(string, size);
    char* data = vorn_string_data(string);
    std::memmove(data + position + insert, data + position + length, string->size - position - length + 1);
    std::memcpy(data + position, text, insert);
    string->size = size;
}

// The pointer changes whenever reserve moves the text to a new buffer.
const char* vorn_string_get_cstr(const VornString* string) {
    vorn_string_assert(string != nullptr);
    return vorn_string_data(string);
}

std::size_t vorn_string_size(const VornString* string) {
    vorn_string_assert(string != nullptr);
    return string->size;
}

bool vorn_string_empty(const VornString* string) {
    vorn_string_assert(string != nullptr);
    return string->size == 0;
}

char vorn_string_get_char(const VornString* string, std::size_t index) {
    vorn_string_assert(string != nullptr);
    vorn_string_assert(index < string->size);
    return vorn_string_data(string)[index];
}

// strcmp stops at the first zero byte. vorn_string_equal instead compares the sizes and all the
// bytes.
int vorn_string_cmp(const VornString* a, const VornString* b) {
    vorn_string_assert(a != nullptr && b != nullptr);
    return strcmp(vorn_string_data(a), vorn_string_data(b));
}

int vorn_string_cmp_str(const VornString* string, const char* text) {
    vorn_string_assert(string != nullptr && text != nullptr);
    return strcmp(vorn_string_data(string), text);
}

bool vorn_string_equal(const VornString* a, const VornString* b) {
    vorn_string_assert(a != nullptr && b != nullptr);
    return a->size == b->size && std::memcmp(vorn_string_data(a), vorn_string_data(b), a->size) == 0;
}

bool vorn_string_equal_str(const VornString* string, const char* text) {
    return vorn_string_cmp_str(string, text) == 0;
}

// Only the prefix's length is compared, so an empty prefix always matches.
bool vorn_string_start_with(const VornString* string, const char* prefix) {
    vorn_string_assert(string != nullptr && prefix != nullptr);
    return strncmp(vorn_string_data(string), prefix, strlen(prefix)) == 0;
}

// strstr stops at the first zero byte from `start`. The result is counted from the beginning of
// the text, not from `start`.
std::size_t vorn_string_search_str(const VornString* string, const char* needle, std::size_t start) {
    vorn_string_assert(string != nullptr && needle != nullptr);
    vorn_string_assert(start <= string->size);
    const char* text = vorn_string_data(string);
    const char* found = strstr(text + start, needle);
    return found == nullptr ? VORN_STRING_FAILURE : static_cast<std::size_t>(found - text);
}

std::size_t vorn_string_search_char(const VornString* string, char byte, std::size_t start) {
    vorn_string_assert(string != nullptr);
    vorn_string_assert(start <= string->size);
    const char* text = vorn_string_data(string);
    // memchr scans the size - start bytes, so it finds bytes beyond embedded zeros but never the
    // terminator. The index is counted from the beginning of the text.
    const void* found = std::memchr(text + start, byte, string->size - start);
    return found == nullptr ? VORN_STRING_FAILURE
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text);
}

// FNV-1a over the bytes.
std::size_t vorn_string_hash(const VornString* string) {
    vorn_string_assert(string != nullptr);
    std::uint64_t hash = 14695981039346656037ull;
    const char* text = vorn_string_data(string);
    for (std::size_t i = 0; i < string->size; i++) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 1099511628211ull;
    }
    // Where size_t is 32 bits wide, only the low 32 bits of the 64-bit hash are kept.
    return static_cast<std::size_t>(hash);
}
