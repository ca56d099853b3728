// Whole-firmware Matter tests with commissioners: the chip's attestation (a PAI and a DAC made
// with OpenSSL, stored in the key store as provisioning does), commissioners each with a root of
// their own, and the steps of a commissioning over the simulated air in virtual time. Helpers
// named "Test thread" run in the test's firmware task ("TestSrv") and wait in simulated time.
#pragma once

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_services.h"
#include "host_matter.h"
#include "matter/matter_certificate.h"
#include "matter_controller.h"
#include "matter_test_chain.h"
#include "matter_test_records.h"
#include "nwp/nwp_wifi_world.h"
#include "nwp_flash.h"

constexpr std::uint8_t kMatterTestWifiControl = 1;
constexpr std::uint16_t kMatterGeneralCommissioning = 0x0030, kMatterOperationalCredentials = 0x003E,
                        kMatterOnOff = 0x0006, kMatterIdentify = 0x0003;
inline const std::string kMatterTestCodes = "pairing codes ok qr MT:Y.K90AFN00KA0648G00 manual 3497-011-2332";

inline MatterBytes matter_test_tlv_of(const MatterBytes& der) {
    MatterBytes out(kMatterCertificateMaxTlvLength);
    std::size_t length = 0;
    EXPECT_EQ(matter_certificate_der_to_tlv(der, out, length), MatterErrorOk);
    out.resize(length);
    return out;
}

inline MatterBytes matter_test_field(const MatterBytes& fields, std::uint32_t tag) {
    return MatterFields(fields).bytes[tag];
}

// One commissioner: its root, its own operational identity on the fabric, the IPK it hands out,
// and what the device gets from it (node id, NOC, fabric index).
struct MatterTestCommissioner {
    MatterTestCommissioner(std::uint8_t station, std::uint64_t fabric_id, std::uint64_t node_id,
                           std::uint64_t device_node_id, const char* root_id)
        : controller(station),
          fabric_id(fabric_id),
          node_id(node_id),
          device_node_id(device_node_id),
          ipk_epoch(16, station) {
        TestCertificateSpec root_spec;
        root_spec.subject = {{kOidRcacId, root_id}};
        root_spec.basic_constraints = "critical,CA:TRUE";
        root_spec.key_usage = "critical,keyCertSign,cRLSign";
        root = test_certificate_make(root_spec, nullptr);
        TestCertificateSpec own_spec;
        own_spec.subject = {{kOidNodeId, test_hex16(node_id)}, {kOidFabricId, test_hex16(fabric_id)}};
        own_spec.basic_constraints = "critical,CA:FALSE";
        own_spec.key_usage = "critical,digitalSignature";
        own_spec.extended_key_usage = "critical,clientAuth,serverAuth";
        own = test_certificate_make(own_spec, &root);
        key = std::make_unique<MatterTestKey>(own.key);
    }
    ~MatterTestCommissioner() {
        test_certificate_free(root);
        test_certificate_free(own);
        test_certificate_free(device_noc);
    }

    MatterTestController::Fabric fabric() const {
        return {root.public_key, fabric_id, ipk_epoch,     matter_test_tlv_of(own.der),
                key.get(),       node_id,   device_node_id};
    }

    // Test thread: an operational session with the device on this fabric.
    bool case_session() { return controller.case_session(fabric()); }

    MatterTestController controller;
    std::uint64_t fabric_id, node_id, device_node_id;
    MatterBytes ipk_epoch;
    TestCertificate root, own, device_noc;
    std::unique_ptr<MatterTestKey> key;
    std::uint64_t device_fabric_index = 0;  // from the NOCResponse
};

// GoogleTest's result printer, run in host context: a failed expectation on the test thread would
// otherwise print to the firmware's console while holding GoogleTest's lock, and block there.
class MatterTestHostPrinter : public ::testing::TestEventListener {
   public:
    explicit MatterTestHostPrinter(::testing::TestEventListener* inner) : inner_(inner) {}
    ~MatterTestHostPrinter() override { delete inner_; }

    // Once per process, before the test's own body runs.
    static void install() {
        static bool installed = false;
        if (installed) return;
        installed = true;
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        if (::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer()))
            listeners.Append(new MatterTestHostPrinter(printer));
    }

#define MATTER_TEST_FORWARD(method, type) \
    void method(type argument) override { \
        EngineHostScope host;             \
        inner_->method(argument);         \
    }
    MATTER_TEST_FORWARD(OnTestProgramStart, const ::testing::UnitTest&)
    MATTER_TEST_FORWARD(OnEnvironmentsSetUpStart, const ::testing::UnitTest&)
    MATTER_TEST_FORWARD(OnEnvironmentsSetUpEnd, const ::testing::UnitTest&)
    MATTER_TEST_FORWARD(OnTestSuiteStart, const ::testing::TestSuite&)
    MATTER_TEST_FORWARD(OnTestStart, const ::testing::TestInfo&)
    MATTER_TEST_FORWARD(OnTestDisabled, const ::testing::TestInfo&)
    MATTER_TEST_FORWARD(OnTestPartResult, const ::testing::TestPartResult&)
    MATTER_TEST_FORWARD(OnTestEnd, const ::testing::TestInfo&)
    MATTER_TEST_FORWARD(OnTestSuiteEnd, const ::testing::TestSuite&)
    MATTER_TEST_FORWARD(OnEnvironmentsTearDownStart, const ::testing::UnitTest&)
    MATTER_TEST_FORWARD(OnEnvironmentsTearDownEnd, const ::testing::UnitTest&)
    MATTER_TEST_FORWARD(OnTestProgramEnd, const ::testing::UnitTest&)
#undef MATTER_TEST_FORWARD
    void OnTestIterationStart(const ::testing::UnitTest& test, int iteration) override {
        inner_->OnTestIterationStart(test, iteration);
    }
    void OnTestIterationEnd(const ::testing::UnitTest& test, int iteration) override {
        inner_->OnTestIterationEnd(test, iteration);
    }

   private:
    ::testing::TestEventListener* inner_;
};

// A Matter node and its host, driven from the test thread: power-on with the node's records, waits in
// simulated time, the host's frames both ways, and the node started on the open network "Lab".
class MatterTestNodeFixture : public ::testing::Test {
   protected:
    void SetUp() override { MatterTestHostPrinter::install(); }

    // The key-store records the chip powers on with.
    virtual std::vector<StoredRecord> records() const = 0;

    // Powers the chip on and runs `body` on the test thread; returns once it is done. With
    // `image`, the flash starts from it (the records are in it already).
    void run(const std::function<void()>& body, const std::vector<std::uint8_t>* image = nullptr,
             SimTime limit = sim_s(600)) {
        bool done = false;
        device.then = [&] {
            body();
            done = true;
        };
        if (image != nullptr) {
            ASSERT_TRUE(nwp_flash_world_load_image(image->data(), image->size()));
            device.start({zoz::host::kHostMatterChannelId, kMatterTestWifiControl});
        } else {
            device.start({zoz::host::kHostMatterChannelId, kMatterTestWifiControl}, records());
        }
        device.run_until([&] { return done; }, limit);
    }

    // Test thread: waits in simulated time.
    bool wait_for(const std::function<bool()>& condition, std::uint32_t ms) {
        return system_wait_for(condition, ms);
    }

    void host_send(std::uint8_t channel, const std::vector<std::uint8_t>& frame) {
        EngineHostScope host;
        device.chip.host.send(channel, frame);
    }

    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& frame : device.received[zoz::host::kHostMatterChannelId]) {
            const auto event = zoz::host::host_matter_decode(frame);
            out.push_back(event ? zoz::host::host_matter_describe(*event) : "malformed");
        }
        return out;
    }

    bool saw(const std::string& line) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    std::size_t count(const std::string& line) {
        const auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }

    // Test thread: the open network "Lab" goes on the air, the host starts the node with this
    // certification declaration and hardware version, and the station joins the network.
    void start_node(const std::vector<std::uint8_t>& declaration, std::uint8_t hardware_version,
                    const std::string& hardware_version_text) {
        {
            EngineHostScope host;
            NwpAccessPoint ap;
            ap.ssid = "Lab";
            ap.bssid = {0x02, 0, 0, 0, 0, 1};
            ap.channel = 6;
            nwp_wifi_world_add(ap);
        }
        host_send(zoz::host::kHostMatterChannelId, *zoz::host::host_matter_initialization(
                                                       declaration, hardware_version, hardware_version_text));
        ASSERT_TRUE(wait_for([&] { return saw("backend ready"); }, 2000));
        std::vector<std::uint8_t> connect(100, 0);
        connect[0] = 2;
        std::memcpy(&connect[1], "Lab", 3);
        host_send(kMatterTestWifiControl, connect);
        ASSERT_TRUE(wait_for(
            [&] {
                for (const auto& r : device.received[kMatterTestWifiControl])
                    if (r[0] == 2) return true;
                return false;
            },
            30000));
    }

    DeviceServicesChip device;
};

class MatterCommissioningFixture : public MatterTestNodeFixture {
   protected:
    void SetUp() override {
        MatterTestNodeFixture::SetUp();
        TestCertificateSpec pai_spec;
        pai_spec.subject = {{"2.5.4.3", "Zoz Test PAI"}};
        pai_spec.basic_constraints = "critical,CA:TRUE,pathlen:0";
        pai_spec.key_usage = "critical,keyCertSign,cRLSign";
        pai = test_certificate_make(pai_spec, nullptr);
        TestCertificateSpec dac_spec;
        dac_spec.subject = {{"2.5.4.3", "Zoz Test DAC"}};
        dac_spec.basic_constraints = "critical,CA:FALSE";
        dac_spec.key_usage = "critical,digitalSignature";
        dac = test_certificate_make(dac_spec, &pai);
    }
    void TearDown() override {
        test_certificate_free(pai);
        test_certificate_free(dac);
    }

    std::vector<StoredRecord> records() const override {
        std::vector<StoredRecord> out = matter_test_commissioning_records();
        out.push_back({VornHalCryptoKeyTypeMatterAttestation, 0, dac.private_key});
        out.push_back({VornHalCryptoKeyTypeMatterAttestation, 1, dac.der});
        out.push_back({VornHalCryptoKeyTypeMatterAttestation, 2, pai.der});
        return out;
    }

    // Test thread: the controllers listen on the air, the host starts the node and the station
    // joins the open network; with `open_window` the host's Commission frame opens the window.
    void bring_up(std::initializer_list<MatterTestCommissioner*> commissioners, bool open_window = true) {
        for (MatterTestCommissioner* c : commissioners) c->controller.attach();
        ASSERT_NO_FATAL_FAILURE(
            start_node(zoz::host::host_matter_test_certification_declaration(), 2, "rev B"));
        if (open_window) {
            ASSERT_NO_FATAL_FAILURE(open_commissioning_window());
        }
        // The chip's address is known from its first frames (duplicate address detection, MLD).
        for (MatterTestCommissioner* c : commissioners) {
            ASSERT_TRUE(wait_for([&] { return c->controller.knows_chip(); }, 5000));
        }
        kernel_task_delay(2000);
    }

    // Test thread: the host asks for the codes, which opens the basic window.
    void open_commissioning_window() {
        const std::size_t before = count(kMatterTestCodes);
        host_send(zoz::host::kHostMatterChannelId, zoz::host::host_matter_commission());
        ASSERT_TRUE(wait_for([&] { return count(kMatterTestCodes) > before; }, 2000));
    }

    // Test thread: a commissioner's steps over PASE, then CASE and CommissioningComplete; the
    // host then counts `fabrics` fabrics.
    void commission(MatterTestCommissioner& c, std::size_t fabrics) {
        MatterTestController& controller = c.controller;
        const std::size_t started = count("commissioning started");
        ASSERT_TRUE(controller.pase(kMatterTestPasscode));
        ASSERT_TRUE(wait_for([&] { return count("commissioning started") > started; }, 1000));

        MatterTestOutcome armed =
            controller.invoke(0, kMatterGeneralCommissioning, 0, [](MatterTlvWriter& w) {
                (void)w.put_unsigned(matter_tlv_context(0), 60u);
                (void)w.put_unsigned(matter_tlv_context(1), 1u);
            });
        ASSERT_EQ(armed.response_command, 1u);
        EXPECT_EQ(MatterFields(armed.fields).numbers[0], 0u);

        const MatterBytes nonce(32, 0xA7);
        MatterTestOutcome attestation =
            controller.invoke(0, kMatterOperationalCredentials, 0,
                              [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), nonce); });
        ASSERT_EQ(attestation.response_command, 1u);
        {
            EngineHostScope host;
            const MatterBytes elements = matter_test_field(attestation.fields, 0);
            const MatterBytes signature = matter_test_field(attestation.fields, 1);
            EXPECT_EQ(matter_test_field(elements, 1),
                      zoz::host::host_matter_test_certification_declaration());
            EXPECT_EQ(matter_test_field(elements, 2), nonce);
            const MatterBytes tbs = matter_cat({elements, controller.attestation_challenge()});
            ASSERT_EQ(signature.size(), 64u);
            EXPECT_TRUE(matter_p256_verify(dac.public_key.data(), tbs.data(), tbs.size(), signature.data()))
                << "the attestation is signed with the DAC's key through the chip's signing";
        }
        MatterTestOutcome chain =
            controller.invoke(0, kMatterOperationalCredentials, 2,
                              [](MatterTlvWriter& w) { (void)w.put_unsigned(matter_tlv_context(0), 1u); });
        ASSERT_EQ(chain.response_command, 3u);
        EXPECT_EQ(matter_test_field(chain.fields, 0), dac.der);

        MatterTestOutcome csr =
            controller.invoke(0, kMatterOperationalCredentials, 4,
                              [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), nonce); });
        ASSERT_EQ(csr.response_command, 5u);
        {
            EngineHostScope host;
            const MatterBytes csr_der = matter_test_field(matter_test_field(csr.fields, 0), 1);
            const unsigned char* p = csr_der.data();
            X509_REQ* request = d2i_X509_REQ(nullptr, &p, static_cast<long>(csr_der.size()));
            ASSERT_NE(request, nullptr);
            EVP_PKEY* key = X509_REQ_get_pubkey(request);
            X509_REQ_free(request);
            TestCertificateSpec spec;
            spec.subject = {{kOidNodeId, test_hex16(c.device_node_id)},
                            {kOidFabricId, test_hex16(c.fabric_id)}};
            spec.basic_constraints = "critical,CA:FALSE";
            spec.key_usage = "critical,digitalSignature";
            spec.extended_key_usage = "critical,clientAuth,serverAuth";
            test_certificate_free(c.device_noc);
            c.device_noc = test_certificate_make(spec, &c.root, key);
            EVP_PKEY_free(key);
        }
        const MatterBytes rcac = matter_test_tlv_of(c.root.der);
        EXPECT_EQ(controller
                      .invoke(0, kMatterOperationalCredentials, 11,
                              [&](MatterTlvWriter& w) { (void)w.put_bytes(matter_tlv_context(0), rcac); })
                      .status,
                  MatterImStatusSuccess);
        const MatterBytes noc = matter_test_tlv_of(c.device_noc.der);
        MatterTestOutcome added =
            controller.invoke(0, kMatterOperationalCredentials, 6, [&](MatterTlvWriter& w) {
                (void)w.put_bytes(matter_tlv_context(0), noc);
                (void)w.put_bytes(matter_tlv_context(2), c.ipk_epoch);
                (void)w.put_unsigned(matter_tlv_context(3), c.node_id);
                (void)w.put_unsigned(matter_tlv_context(4), 0xFFF1u);
            });
        ASSERT_EQ(added.response_command, 8u);
        ASSERT_EQ(MatterFields(added.fields).numbers[0], 0u) << "NOCResponse status";
        c.device_fabric_index = MatterFields(added.fields).numbers[1];

        ASSERT_TRUE(c.case_session()) << "CASE with the new fabric, the device's NOC verified";
        MatterTestOutcome complete = controller.invoke(0, kMatterGeneralCommissioning, 4);
        ASSERT_EQ(complete.response_command, 5u);
        EXPECT_EQ(MatterFields(complete.fields).numbers[0], 0u);
        ASSERT_TRUE(wait_for([&] { return lines().back() == "fabrics " + std::to_string(fabrics); }, 1000));
    }

    TestCertificate pai, dac;
};

// The flash image as it stands (host context).
inline std::vector<std::uint8_t> matter_test_flash_image() {
    return {nwp_flash_world_image(), nwp_flash_world_image() + kNwpFlashImageSize};
}

inline bool matter_test_write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline std::vector<std::uint8_t> matter_test_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
