/*
 * Prepares what factory provisioning writes into a chip's key store, and reads it back. It signs
 * the chip's certificate request with a CA key and certificate from PEM files, and turns the
 * Matter identity into an ordered list of (type, id, data, flags) items. Each record is built byte
 * for byte as the store lays it out, and stored records are found by type and id. Records sit back
 * to back from offset 0: a 28-byte header with size, type, flags, id and CRC, then the data, with
 * an all-ones magic (erased flash) ending the list. host_provision_record only computes the next
 * address and bytes, so the caller must copy them into the image before asking for the following
 * record.
 */
#include "host_provision.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <sstream>

namespace zoz::host {
namespace {

// Every record header starts with this value, little-endian; an erased area reads as kRecordEnd
// instead.
constexpr std::uint32_t kRecordMagic = 0x515A524D;
constexpr std::uint32_t kRecordEnd = 0xFFFFFFFF;
// Header layout: magic 0-3, two 0xFF bytes 4-5, data size 6-7, type 8-11, flags 12-15, id 16-19,
// four 0xFF bytes 20-23, CRC 24-27.
constexpr std::size_t kRecordHeaderSize = 28;
// 996 data bytes plus the 28-byte header make 1024, the longest record.
constexpr std::size_t kRecordDataMax = 996;
// Last byte offset of partition Main: a record must end at or before 0x4000, and
// host_provision_find reads no header beyond it.
constexpr std::uint32_t kMainLast = 0x3FFF;

// Appends the text of the earliest queued OpenSSL error, if there is one, to what; with none the
// message is what alone.
std::string openssl_error(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code) ERR_error_string_n(code, text, sizeof text);
    return what + (code ? std::string(": ") + text : std::string());
}

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

// Little-endian; the caller must ensure four bytes exist from at.
std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The reflected CRC-32 of zlib: polynomial 0xEDB88320, with all-ones initial and final values. 0u
// - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is XORed
// in without a branch.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int i = 0; i < 8; i++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

// Reads and pairs the CA key and certificate first, then parses the DER request and checks it is
// signed by the key it carries. Only a request whose signature fits its own key is certified. Each
// failure returns an empty vector and sets error; on success error is left as it was.
std::vector<std::uint8_t> host_provision_sign_csr(const std::vector<std::uint8_t>& csr_der,
                                                  const std::string& ca_key_file,
                                                  const std::string& ca_cert_file, int days,
                                                  std::string& error) {
    Owned<BIO, BIO_free_all> key_bio(BIO_new_file(ca_key_file.c_str(), "r"));
    Owned<EVP_PKEY, EVP_PKEY_free> ca_key(
        key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!ca_key)
        return error = openssl_error("cannot read the CA key from " + ca_key_file),
               std::vector<std::uint8_t>{};
    Owned<BIO, BIO_free_all> cert_bio(BIO_new_file(ca_cert_file.c_str(), "r"));
    Owned<X509, X509_free> ca_cert(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)
                                            : nullptr);
    if (!ca_cert)
        return error = openssl_error("cannot read the CA certificate from " + ca_cert_file),
               std::vector<std::uint8_t>{};
    // The issued certificate names the CA certificate's subject as issuer but is signed with this
    // key, so the two must form a pair.
    if (X509_check_private_key(ca_cert.get(), ca_key.get()) != 1)
        return error = "the CA key does not belong to the CA certificate", std::vector<std::uint8_t>{};

    const unsigned char* in = csr_der.data();
    // d2i_X509_REQ parses one request and advances in past it.
    Owned<X509_REQ, X509_REQ_free> csr(d2i_X509_REQ(nullptr, &in, static_cast<long>(csr_der.size())));
    if (!csr) return error = openssl_error("the chip's CSR is not valid DER"), std::vector<std::uint8_t>{};
    Owned<EVP_PKEY, EVP_PKEY_free> device_key(X509_REQ_get_pubkey(csr.get()));
    if (!device_key || X509_REQ_verify(csr.get(), device_key.get()) != 1)
        return error = openssl_error("the chip's CSR does not verify"), std::vector<std::uint8_t>{};

    Owned<X509, X509_free> cert(X509_new());
    Owned<BIGNUM, BN_free> serial_bn(BN_new());
    // Version value 2 means X.509 v3. The serial is a random, non-negative number of at most 127
    // bits. Validity runs from now to now plus days, and the subject and public key come from the
    // request. The issuer is the CA's subject, and the signature uses SHA-256.
    bool ok = cert && serial_bn && X509_set_version(cert.get(), 2) == 1 &&
              BN_rand(serial_bn.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial_bn.get(), X509_get_serialNumber(cert.get())) != nullptr &&
              X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get())) == 1 &&
              X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(csr.get())) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * days) != nullptr &&
              X509_set_pubkey(cert.get(), device_key.get()) == 1 &&
              X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0;
    if (!ok) return error = openssl_error("signing the certificate failed"), std::vector<std::uint8_t>{};
    // With a null output i2d_X509 only measures. The second call writes into der and advances out,
    // and a length that differs counts as failure.
    const int length = i2d_X509(cert.get(), nullptr);
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length > 0 ? length : 0));
    unsigned char* out = der.data();
    if (length <= 0 || i2d_X509(cert.get(), &out) != length)
        return error = openssl_error("encoding the certificate failed"), std::vector<std::uint8_t>{};
    return der;
}

// Walks headers from offset 0, each step jumping the header plus the stored size, until an
// all-ones magic marks the end; any other magic means the image holds no record list. In an erased
// image the first record goes to 0, and after a 3-byte record (31 bytes) the next one goes to 31.
std::optional<HostProvisionRecord> host_provision_record(const std::vector<std::uint8_t>& image,
                                                         std::uint32_t type, std::uint32_t id,
                                                         const std::vector<std::uint8_t>& data,
                                                         std::string& error, std::uint32_t flags) {
    if (data.size() > kRecordDataMax)
        return error =
                   "a record of " + std::to_string(data.size()) + " bytes is longer than the key store takes",
               std::nullopt;
    std::uint32_t offset = 0;
    for (;;) {
        // Checked before reading the magic, so read_u32 never runs past the image.
        if (offset + kRecordHeaderSize > image.size())
            return error = "the key store's image ends inside a record", std::nullopt;
        const std::uint32_t magic = read_u32(image, offset);
        if (magic == kRecordEnd) break;
        if (magic != kRecordMagic)
            return error = "the key store holds no record where one must start", std::nullopt;
        offset +=
            static_cast<std::uint32_t>(kRecordHeaderSize + (image[offset + 6] | image[offset + 7] << 8));
    }
    // The new record must end within Main's 0x4000 bytes; sixteen 1024-byte records fill it
    // exactly.
    if (offset + kRecordHeaderSize + data.size() > kMainLast + 1)
        return error = "the key store is full", std::nullopt;
    std::vector<std::uint8_t> bytes;
    // The reserved fields as the chip writes them, so a record made here is byte for byte one of its own.
    put_u32(bytes, kRecordMagic);
    bytes.push_back(0xFF);
    bytes.push_back(0xFF);
    // The size fits these 16 bits because data was capped at 996 bytes above.
    bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    put_u32(bytes, type);
    put_u32(bytes, flags);
    put_u32(bytes, id);
    put_u32(bytes, 0xFFFFFFFF);
    // The CRC covers the first 24 header bytes and the data zero-padded to the longest record.
    std::vector<std::uint8_t> covered = bytes;
    covered.insert(covered.end(), data.begin(), data.end());
    // The covered buffer is always 24 + 996 = 1020 bytes whatever the data length, and
    // host_provision_find pads the same way so the CRCs match.
    covered.resize(24 + kRecordDataMax, 0);
    put_u32(bytes, crc32(covered));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return HostProvisionRecord{offset, std::move(bytes)};
}

// Walks the same list as host_provision_record and never goes past Main. It stops at the first
// header that is not a record, the end marker included, or whose size exceeds 996 or runs past the
// image. The first record matching both type and id is the answer. A CRC mismatch on it gives
// nullopt instead of a search for a later copy.
std::optional<HostProvisionStored> host_provision_find(const std::vector<std::uint8_t>& image,
                                                       std::uint32_t type, std::uint32_t id) {
    for (std::size_t offset = 0;
         offset + kRecordHeaderSize <= std::min<std::size_t>(image.size(), kMainLast + 1);) {
        if (read_u32(image, offset) != kRecordMagic) return std::nullopt;
        const std::size_t size = image[offset + 6] | image[offset + 7] << 8;
        const std::size_t data = offset + kRecordHeaderSize;
        if (size > kRecordDataMax || data + size > image.size()) return std::nullopt;
        if (read_u32(image, offset + 8) == type && read_u32(image, offset + 16) == id) {
            std::vector<std::uint8_t> covered(image.begin() + static_cast<long>(offset),
                                              image.begin() + static_cast<long>(offset + 24));
            covered.insert(covered.end(), image.begin() + static_cast<long>(data),
                           image.begin() + static_cast<long>(data + size));
            covered.resize(24 + kRecordDataMax, 0);
            // Same covered bytes as host_provision_record: header bytes 0-23 and the data
            // zero-padded to 996.
            if (crc32(covered) != read_u32(image, offset + 24)) return std::nullopt;
            return HostProvisionStored{
                read_u32(image, offset + 12),
                std::vector<std::uint8_t>(image.begin() + static_cast<long>(data),
                                          image.begin() + static_cast<long>(data + size))};
        }
        offset = data + size;
    }
    return std::nullopt;
}

std::vector<HostProvisionItem> host_matter_identity_records(const HostMatterIdentity& m) {
    constexpr std::uint32_t kAttestation = 13, kSetup = 14, kDeviceInfo = 15;
    const auto le = [](std::uint32_t value, std::size_t size) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < size; i++) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return bytes;
    };
    std::vector<HostProvisionItem> records{
        {kAttestation, 0, m.attestation_key, m.attestation_key_flags},
        {kAttestation, 1, m.dac_der},
        {kAttestation, 2, m.pai_der},
        {kSetup, 0, m.salt},
        {kSetup, 1, m.verifier},
        {kSetup, 2, le(m.iterations, 4)},
        {kSetup, 3, le(m.discriminator, 2)},
        {kSetup, 4, le(m.passcode, 4)},
        {kDeviceInfo, 0, le(m.vendor_id, 2)},
        {kDeviceInfo, 1, le(m.product_id, 2)},
    };
    for (const auto& [id, text] : m.texts)
        records.push_back({kDeviceInfo, id, std::vector<std::uint8_t>(text.begin(), text.end())});
    if (m.manufacturing_date) records.push_back({kDeviceInfo, 8, *m.manufacturing_date});
    return records;
}

// Collects bytes only from the rows after a line starting "key_data:". A row must have ": " at
// index 8 after eight lowercase hex characters, and its tokens must be two-character lowercase hex
// bytes. The first row that does not fit, such as the closing status line, ends the parse; a token
// that does not fit ends only its row. The \r of a CRLF line is whitespace to >>, so it does not
// stick to the last byte. Without a "key_data:" line the result is empty.
std::vector<std::uint8_t> host_provision_key_data(const std::string& listing) {
    std::vector<std::uint8_t> out;
    std::istringstream lines(listing);
    bool in_data = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("key_data:", 0) == 0) {
            in_data = true;
            continue;
        }
        if (!in_data) continue;
        const auto colon = line.find(": ");
        if (colon != 8 || line.find_first_not_of("0123456789abcdef") < 8) break;
        std::istringstream hex(line.substr(colon + 2));
        for (std::string byte; hex >> byte;) {
            if (byte.size() != 2 || byte.find_first_not_of("0123456789abcdef") != std::string::npos) break;
            out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        }
    }
    return out;
}

}  // namespace zoz::host
