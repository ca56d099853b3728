/*
 * Builds DNS responses byte by byte for the bench's own names and never forwards a question. A
 * query that is too short, is itself a response or has a nonzero opcode gets no answer. A query
 * that is not exactly one readable question gets a 12-byte format error. An unknown name or a
 * class other than IN is refused, with the question echoed. A known name gets one record for each
 * of its addresses that parses as the asked family.
 */
#include "air_dns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

// The fixed DNS header; the question always starts right after it, which the answer's name pointer
// depends on.
constexpr std::size_t kHeader = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint8_t kRcodeNoError = 0;
constexpr std::uint8_t kRcodeFormatError = 1;
constexpr std::uint8_t kRcodeRefused = 5;
constexpr std::size_t kLabelMax = 63;
constexpr std::size_t kNameMax = 253;

// Appends the low 16 bits big-endian; higher bits are dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

// Strips one trailing dot and lower-cases before checking lengths, so "Printer.LAB." becomes
// "printer.lab".
std::string air_dns_normal_name(const std::string& name) {
    std::string out = name;
    if (!out.empty() && out.back() == '.') out.pop_back();
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (out.empty() || out.size() > kNameMax) return {};
    std::size_t label = 0;
    for (char c : out) {
        // The counter restarts at each dot, so a run of 64 characters without a dot fails.
        label = c == '.' ? 0 : label + 1;
        if (label > kLabelMax) return {};
    }
    // A leading dot or an empty label inside the name is rejected.
    if (out.front() == '.' || out.find("..") != std::string::npos) return {};
    return out;
}

std::optional<std::vector<std::uint8_t>> air_dns_answer(std::span<const std::uint8_t> query,
                                                        const AirDnsNames& names) {
    if (query.size() < kHeader) return std::nullopt;
    // QR is the top bit of byte 2, and the opcode is the four bits below it.
    const bool is_response = query[2] & 0x80;
    const std::uint8_t opcode = (query[2] >> 3) & 0x0F;
    const std::uint16_t questions = static_cast<std::uint16_t>(query[4] << 8 | query[5]);
    if (is_response || opcode != 0) return std::nullopt;

    // The question's name, labels only (a query has nothing to point back to).
    std::string name;
    std::size_t at = kHeader;
    // Any question count other than one skips parsing and ends in a format error, not in silence.
    bool parsed = questions == 1;
    while (parsed) {
        if (at >= query.size()) {
            parsed = false;
            break;
        }
        // A zero length byte ends the name; a compression pointer (0xC0 and above) exceeds 63 and
        // fails the parse.
        const std::size_t length = query[at++];
        if (length == 0) break;
        // Counting a dot per label, this keeps the dotted name within 253 characters: a first
        // 63-byte label adds 0+63+1=64.
        if (length > kLabelMax || at + length > query.size() || name.size() + length + 1 > kNameMax + 1) {
            parsed = false;
            break;
        }
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(&query[at]), length);
        at += length;
    }
    // The type and class must follow the name.
    parsed = parsed && at + 4 <= query.size();

    // Keeps the id in bytes 0-1; bytes 4-11 (the four counts) are zeroed, then set as needed.
    std::vector<std::uint8_t> answer(query.begin(), query.begin() + kHeader);
    answer[2] =
        static_cast<std::uint8_t>(0x80 | 0x04 | (query[2] & 0x01));  // response, authoritative, RD kept
    answer[3] = 0;                                                   // no recursion offered
    std::fill(answer.begin() + 4, answer.end(), 0);
    // A format error carries the header only, with a zero question count.
    if (!parsed) {
        answer[3] = kRcodeFormatError;
        return answer;
    }
    const std::uint16_t type = static_cast<std::uint16_t>(query[at] << 8 | query[at + 1]);
    const std::uint16_t qclass = static_cast<std::uint16_t>(query[at + 2] << 8 | query[at + 3]);
    // Echoes the question from its first label byte through the class.
    answer.insert(answer.end(), query.begin() + kHeader, query.begin() + static_cast<std::ptrdiff_t>(at + 4));
    answer[5] = 1;  // the question, repeated

    // Lookup uses the normalised name, so "PRINTER.Lab" finds "printer.lab".
    const auto known = names.find(air_dns_normal_name(name));
    if (known == names.end() || qclass != kClassIn) {
        answer[3] = kRcodeRefused;
        return answer;
    }
    answer[3] = kRcodeNoError;
    std::uint16_t count = 0;
    // Addresses of the other family, or text that does not parse, are skipped; a known name with
    // none left is a NOERROR answer with no records.
    for (const std::string& text : known->second) {
        std::uint8_t address[16];
        std::size_t size = 0;
        if (type == kTypeA && ::inet_pton(AF_INET, text.c_str(), address) == 1) size = 4;
        if (type == kTypeAaaa && ::inet_pton(AF_INET6, text.c_str(), address) == 1) size = 16;
        if (size == 0) continue;
        // 0xC000 | 12 = 0xC00C, a pointer to the question's name at offset 12.
        put16(answer, 0xC000 | kHeader);  // the name: a pointer to the question's
        put16(answer, type);
        put16(answer, kClassIn);
        // The 32-bit TTL is written as two big-endian halves.
        put16(answer, kAirDnsTtl >> 16);
        put16(answer, kAirDnsTtl & 0xFFFF);
        put16(answer, static_cast<std::uint32_t>(size));
        answer.insert(answer.end(), address, address + size);
        count++;
    }
    // ANCOUNT, big-endian in bytes 6-7.
    answer[6] = static_cast<std::uint8_t>(count >> 8);
    answer[7] = static_cast<std::uint8_t>(count);
    return answer;
}
