// "crypto_test" at the host's shell: every self-test's verdict on a chip with key wrapping
// and on one without, where the wrapped-key cases are reported as unavailable.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/record.h"
#include "diag_shell.h"
#include "nwp/nwp_crypto_world.h"
#include "vorn_hal_crypto.h"
#include "vorn_hal_crypto_storage.h"

namespace {

// The crypto shell's own prompt. Each run() waits for the output to end with it, so a command's
// output is everything printed before the prompt comes back.
constexpr std::string_view kPrompt = "crypto_test>: ";
// ANSI escape that starts red text. A failing step prints in this colour, so its absence from an
// output means no step reported failure.
constexpr std::string_view kRed = "\x1b[31m";

// Counts overlapping matches as well, because each search resumes one character past the last hit:
// "aaa" holds "aa" twice. An empty `what` matches at every position, giving text.size() + 1.
std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class CryptoTestShell : public ::testing::Test {
   protected:
    // Boots a chip whose key store holds an all-zero AES-256 enclave key with id 0.
    void open(bool wrapping) {
        // Set through the engine before boot, so the firmware has the chosen wrapping capability
        // from its first call.
        engine_post([wrapping] { nwp_crypto_world_set_wrapping(wrapping); });
        shell.start([] {
            vorn_record_open("nvm");
            vorn_hal_crypto_storage_set_access_mode(VornHalCryptoStorageAccessModeReadWrite);
            const std::uint8_t zeros[32] = {};
            VornHalCryptoKey* key = nullptr;
            // Key id 0 is the only one written; the aes_vectors test reads it back and expects ids
            // 1 to 4 to fail.
            vorn_hal_crypto_key_init_raw(&key, VornHalCryptoKeyTypeAes256, zeros, sizeof zeros);
            vorn_hal_crypto_storage_write_ex(key, VornHalCryptoPartitionMain, 0, nullptr);
            vorn_hal_crypto_key_free(key);
        });
        // Typed at the main prompt, but the wait ends at kPrompt, so the banner check only holds
        // once the sub-shell is entered.
        const std::string banner = shell.type("crypto_test", kPrompt);
        ASSERT_NE(banner.find("| Welcome to crypto test shell! |\r\n"), std::string::npos) << banner;
    }
    // Waits for kPrompt, so it only works after open() has entered the crypto shell.
    std::string run(std::string_view line) { return shell.type(line, kPrompt); }

    DiagShell shell;
};

struct CryptoTestCase {
    const char* command;
    const char* done;             // the closing line before the verdict, if any
    std::size_t successes;        // green "mode success" lines with wrapping
    std::size_t plain_successes;  // ... without
};

// The counts are case-sensitive, so lines spelled "Success" are not counted. sha expects the same
// count with and without wrapping.
constexpr CryptoTestCase kCases[] = {
    {"aes", "Crypto AES Encryption done\r\nSUCCESS\r\n", 18, 9},
    {"ecdsa", "Crypto ECDSA done\r\nSUCCESS\r\n", 13, 7},  // with the stored signature's line
    {"hmac", "Crypto HMAC done\r\nSUCCESS\r\n", 8, 4},
    {"sha", "Crypto SHA done\r\nSUCCESS\r\n", 5, 5},
};

TEST_F(CryptoTestShell, EveryEngineTestIsGreenOnAChipWithWrapping) {
    open(true);
    for (const CryptoTestCase& c : kCases) {
        const std::string out = run(c.command);
        EXPECT_NE(out.find(c.done), std::string::npos) << c.command << ":\n" << out;
        // An exact count, so an extra or a missing success line fails just as a wrong one does.
        EXPECT_EQ(count(out, "success"), c.successes) << c.command << ":\n" << out;
        EXPECT_EQ(out.find(kRed), std::string::npos) << c.command << ":\n" << out;
        EXPECT_EQ(out.find("unsupported"), std::string::npos) << c.command << ":\n" << out;
    }
    // A second sha run. The text checked is only what this run printed, since type() returns the
    // output after its own line.
    const std::string sha = run("sha");
    for (const char* tag : {"SHA1", "SHA256", "SHA384", "SHA512", "SHA224"})
        EXPECT_NE(sha.find(std::string("\x1b[32m") + tag + " mode success\x1b[0m\r\n"), std::string::npos)
            << tag;
    const std::string ecdsa = run("ecdsa");
    EXPECT_NE(ecdsa.find("\x1b[32m ECDSA signature_test success\x1b[0m\r\n"), std::string::npos) << ecdsa;
    EXPECT_NE(ecdsa.find("\x1b[33mECDSA SECP224R1 key wrap on test\x1b[0m\r\n"), std::string::npos) << ecdsa;
    EXPECT_NE(ecdsa.find("Wrapped key =\tECDSA"), std::string::npos) << ecdsa;
}

TEST_F(CryptoTestShell, PsaSignsWithTheChipsWrappedKey) {
    open(true);
    const std::string out = run("mbedtls_edsa");
    for (const char* line :
         {"PSA crypto library initialization Success", "Export Public Key from Private Key Success",
          "Public Key generated and Public Key Check match",
          "Wrapped Key: ", "Sign Message with Private Key Success", "Import Public Key Success",
          "Signature Verification with Public Key Success"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // Exact counts, so a step that runs twice or is skipped fails the test.
    EXPECT_EQ(count(out, "Import Key success"), 2u) << out;
    EXPECT_EQ(count(out, "Destroy Key Success"), 3u) << out;
    EXPECT_NE(out.find("Crypto MbedTLS ECDSA done\r\nSUCCESS\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kRed), std::string::npos) << out;
}

TEST_F(CryptoTestShell, CsrIsSignedThroughPsa) {
    open(true);
    const std::string out = run("csr");
    EXPECT_NE(out.find("Subject name: CN=Matter Light #1 Mvid:1049 Mpid:8005\r\n"), std::string::npos) << out;
    const std::size_t begin = out.find("-----BEGIN CERTIFICATE REQUEST-----");
    const std::size_t end = out.find("-----END CERTIFICATE REQUEST-----");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << out;
    // The signature the PSA key made verifies under the request's own public key.
    const std::string pem = out.substr(begin, end - begin + 35);
    // The read-only memory BIO reads straight from pem, which stays alive until BIO_free below.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(request, nullptr) << pem;
    EVP_PKEY* key = X509_REQ_get_pubkey(request);
    // Returns 1 only for a signature that matches the request's public key; a mismatch gives 0 and
    // an error gives a negative value.
    EXPECT_EQ(X509_REQ_verify(request, key), 1);
    char subject[128] = {};
    X509_NAME_oneline(X509_REQ_get_subject_name(request), subject, sizeof subject);
    // X509_NAME_oneline writes the slash-separated form, cut to the 128-byte buffer.
    EXPECT_STREQ(subject, "/CN=Matter Light #1 Mvid:1049 Mpid:8005");
    EVP_PKEY_free(key);
    X509_REQ_free(request);
    BIO_free(bio);
    EXPECT_NE(out.find("CSR in DER format generated successfully"), std::string::npos) << out;
    EXPECT_NE(out.find("SUCCESS\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kRed), std::string::npos) << out;
}

TEST_F(CryptoTestShell, EnclaveVectorsListEveryIdReadOrNot) {
    open(true);
    const std::string out = run("aes_vectors");
    // The line for the key stored as id 0 by open().
    EXPECT_NE(out.find("key 0x00: dc 95 c0 78 a2 40 89 89 ad 48 a2 14 92 84 20 87\r\n"), std::string::npos)
        << out;
    for (const char* id : {"0x01", "0x02", "0x03", "0x04"})
        EXPECT_NE(out.find(std::string("\x1b[31mkey ") + id + ": read failed (status 5)\r\n"),
                  std::string::npos)
            << id << "\n"
            << out;
}

TEST_F(CryptoTestShell, WithoutWrappingTheWrappedCasesAreUnavailableAndThePlainOnesPass) {
    open(false);
    for (const CryptoTestCase& c : kCases) {
        const std::string out = run(c.command);
        EXPECT_NE(out.find(c.done), std::string::npos) << c.command << ":\n" << out;
        EXPECT_EQ(count(out, "success"), c.plain_successes) << c.command << ":\n" << out;
        EXPECT_EQ(out.find(kRed), std::string::npos) << c.command << ":\n" << out;
        // sha has no wrapped cases, so it prints no unsupported notice.
        if (std::string_view(c.command) != "sha") {
            EXPECT_NE(out.find("\x1b[33mKey wrapping is unsupported\r\n\x1b[0m"), std::string::npos) << out;
        }
    }
    // The PSA test ends at the wrap with the verdict of the steps before it.
    const std::string psa = run("mbedtls_edsa");
    EXPECT_NE(psa.find("wrap key operation failed (status = 7)"), std::string::npos) << psa;
    // The verdict printed is SUCCESS even though the run stops early.
    EXPECT_TRUE(psa.find("SUCCESS\r\n") != std::string::npos) << psa;
    EXPECT_EQ(psa.find("Crypto MbedTLS ECDSA done"), std::string::npos) << psa;
}

TEST_F(CryptoTestShell, AFailingEngineTurnsTheVerdictRed) {
    open(true);
    // Posted after open(), so the boot and the entry into the crypto shell are not affected by the
    // failure.
    engine_post([] { nwp_crypto_world_fail(1); });
    const std::string out = run("sha");
    EXPECT_NE(out.find("\x1b[31mSHA operation failed (status = 9)\x1b[0m\r\n"), std::string::npos) << out;
    // A failed step turns the closing verdict to FAIL while the done line is still printed.
    EXPECT_NE(out.find("Crypto SHA done\r\nFAIL\r\n"), std::string::npos) << out;
}

}  // namespace
