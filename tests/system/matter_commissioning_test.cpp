// The Matter node commissioned over the simulated air by a controller on our own stack's
// pieces: PASE (a wrong passcode first), attestation, CSR, root and NOC, CASE,
// CommissioningComplete, then the switch toggled from the fabric and seen by the host.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "core/memmgr.h"
#include "device_services.h"
#include "host_matter.h"
#include "matter/matter_certificate.h"
#include "matter_controller.h"
#include "matter_test_chain.h"
#include "matter_test_records.h"
#include "nwp/nwp_wifi_world.h"

namespace {

using namespace zoz::host;

constexpr std::uint8_t kWifiControl = 1;
constexpr std::uint32_t kPasscode = kMatterTestPasscode;
constexpr std::uint64_t kFabricId = 0x2906C908D115D362;
constexpr std::uint64_t kDeviceNodeId = 0x0000000012344321;
constexpr std::uint64_t kControllerNodeId = 0x000000000001B669;
constexpr std::uint16_t kGeneralCommissioning = 0x0030, kOperationalCredentials = 0x003E, kOnOff = 0x0006;

MatterBytes tlv_of(const MatterBytes& der) {
    MatterBytes out(kMatterCertificateMaxTlvLength);
    std::size_t length = 0;
    EXPECT_EQ(matter_certificate_der_to_tlv(der, out, length), MatterErrorOk);
    out.resize(length);
    return out;
}

MatterBytes field(const MatterBytes& fields, std::uint32_t tag) { return MatterFields(fields).bytes[tag]; }

class MatterCommissioningSystem : public ::testing::Test {
   protected:
    void SetUp() override {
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
        TestCertificateSpec root_spec;
        root_spec.subject = {{kOidRcacId, "CACACACA00000001"}};
        root_spec.basic_constraints = "critical,CA:TRUE";
        root_spec.key_usage = "critical,keyCertSign,cRLSign";
        root = test_certificate_make(root_spec, nullptr);
        TestCertificateSpec controller_spec;
        controller_spec.subject = {{kOidNodeId, test_hex16(kControllerNodeId)}, {kOidFabricId, test_hex16(kFabricId)}};
        controller_spec.basic_constraints = "critical,CA:FALSE";
        controller_spec.key_usage = "critical,digitalSignature";
        controller_spec.extended_key_usage = "critical,clientAuth,serverAuth";
        controller_noc = test_certificate_make(controller_spec, &root);
    }
    void TearDown() override {
        for (TestCertificate* c : {&pai, &dac, &root, &controller_noc, &device_noc}) test_certificate_free(*c);
    }

    std::vector<StoredRecord> records() const {
        std::vector<StoredRecord> out = matter_test_commissioning_records();
        out.push_back({VornHalCryptoKeyTypeMatterAttestation, 0, dac.private_key});
        out.push_back({VornHalCryptoKeyTypeMatterAttestation, 1, dac.der});
        out.push_back({VornHalCryptoKeyTypeMatterAttestation, 2, pai.der});
        return out;
    }

    // Test thread: waits in simulated time.
    bool wait_for(const std::function<bool()>& condition, std::uint32_t ms) {
        for (std::uint32_t waited = 0; waited < ms; waited += 10) {
            {
                EngineHostScope host;
                if (condition()) return true;
            }
            kernel_task_delay(10);
        }
        EngineHostScope host;
        return condition();
    }

    void host_send(std::uint8_t channel, const std::vector<std::uint8_t>& frame) {
        EngineHostScope host;
        device.chip.host.send(channel, frame);
    }

    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& frame : device.received[kHostMatterChannelId]) {
            const auto event = host_matter_decode(frame);
            out.push_back(event ? host_matter_describe(*event) : "malformed");
        }
        return out;
    }

    bool saw(const std::string& line) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    // Test thread: the station joins the open network, the host starts the node.
    void bring_up() {
        controller.attach();
        {
            EngineHostScope host;
            NwpAccessPoint ap;
            ap.ssid = "Lab";
            ap.bssid = {0x02, 0, 0, 0, 0, 1};
            ap.channel = 6;
            nwp_wifi_world_add(ap);
        }
        host_send(kHostMatterChannelId,
                  *host_matter_initialization(host_matter_test_certification_declaration(), 2, "rev B"));
        ASSERT_TRUE(wait_for([&] { return saw("backend ready"); }, 2000));
        std::vector<std::uint8_t> connect(100, 0);
        connect[0] = 2;
        std::memcpy(&connect[1], "Lab", 3);
        host_send(kWifiControl, connect);
        ASSERT_TRUE(wait_for(
            [&] {
                for (const auto& r : device.received[kWifiControl])
                    if (r[0] == 2) return true;
                return false;
            },
            30000));
        host_send(kHostMatterChannelId, host_matter_commission());
        ASSERT_TRUE(wait_for([&] { return saw("pairing codes ok qr MT:Y.K90AFN00KA0648G00 manual 3497-011-2332"); },
                             2000));
        // The chip's address is known from its first frames (duplicate address detection, MLD).
        ASSERT_TRUE(wait_for([&] { return controller.knows_chip(); }, 5000));
        kernel_task_delay(2000);
    }

    // Test thread: the commissioner's steps over PASE, then CASE.
    void commission() {
        ASSERT_FALSE(controller.pase(kPasscode + 1)) << "a wrong passcode must not open a session";
        ASSERT_TRUE(controller.pase(kPasscode));
        ASSERT_TRUE(wait_for([&] { return saw("commissioning started"); }, 1000));

        MatterTestOutcome armed = controller.invoke(0, kGeneralCommissioning, 0, [](MatterTlvWriter& w) {
            (void)w.put_unsigned(matter_tlv_context(0), 60u);
            (void)w.put_unsigned(matter_tlv_context(1), 1u);
        });
        ASSERT_EQ(armed.response_command, 1u);
        EXPECT_EQ(MatterFields(armed.fields).numbers[0], 0u);

        const MatterBytes nonce(32, 0xA7);
        MatterTestOutcome attestation = controller.invoke(0, kOperationalCredentials, 0, [&](MatterTlvWriter& w) {
            (void)w.put_bytes(matter_tlv_context(0), nonce);
        });
        ASSERT_EQ(attestation.response_command, 1u);
        {
            EngineHostScope host;
            const MatterBytes elements = field(attestation.fields, 0);
            const MatterBytes signature = field(attestation.fields, 1);
            EXPECT_EQ(field(elements, 1), host_matter_test_certification_declaration());
            EXPECT_EQ(field(elements, 2), nonce);
            const MatterBytes tbs = matter_cat({elements, controller.attestation_challenge()});
            ASSERT_EQ(signature.size(), 64u);
            EXPECT_TRUE(matter_p256_verify(dac.public_key.data(), tbs.data(), tbs.size(), signature.data()))
                << "the attestation is signed with the DAC's key through the chip's signing";
        }
        MatterTestOutcome chain = controller.invoke(0, kOperationalCredentials, 2, [](MatterTlvWriter& w) {
            (void)w.put_unsigned(matter_tlv_context(0), 1u);
        });
        ASSERT_EQ(chain.response_command, 3u);
        EXPECT_EQ(field(chain.fields, 0), dac.der);

        MatterTestOutcome csr = controller.invoke(0, kOperationalCredentials, 4, [&](MatterTlvWriter& w) {
            (void)w.put_bytes(matter_tlv_context(0), nonce);
        });
        ASSERT_EQ(csr.response_command, 5u);
        {
            EngineHostScope host;
            const MatterBytes csr_der = field(field(csr.fields, 0), 1);
            const unsigned char* p = csr_der.data();
            X509_REQ* request = d2i_X509_REQ(nullptr, &p, static_cast<long>(csr_der.size()));
            ASSERT_NE(request, nullptr);
            EVP_PKEY* key = X509_REQ_get_pubkey(request);
            X509_REQ_free(request);
            TestCertificateSpec spec;
            spec.subject = {{kOidNodeId, test_hex16(kDeviceNodeId)}, {kOidFabricId, test_hex16(kFabricId)}};
            spec.basic_constraints = "critical,CA:FALSE";
            spec.key_usage = "critical,digitalSignature";
            spec.extended_key_usage = "critical,clientAuth,serverAuth";
            device_noc = test_certificate_make(spec, &root, key);
            EVP_PKEY_free(key);
        }
        const MatterBytes rcac = tlv_of(root.der);
        EXPECT_EQ(controller.invoke(0, kOperationalCredentials, 11, [&](MatterTlvWriter& w) {
                      (void)w.put_bytes(matter_tlv_context(0), rcac);
                  }).status,
                  MatterImStatusSuccess);
        const MatterBytes noc = tlv_of(device_noc.der);
        MatterTestOutcome added = controller.invoke(0, kOperationalCredentials, 6, [&](MatterTlvWriter& w) {
            (void)w.put_bytes(matter_tlv_context(0), noc);
            (void)w.put_bytes(matter_tlv_context(2), ipk_epoch);
            (void)w.put_unsigned(matter_tlv_context(3), kControllerNodeId);
            (void)w.put_unsigned(matter_tlv_context(4), 0xFFF1u);
        });
        ASSERT_EQ(added.response_command, 8u);
        ASSERT_EQ(MatterFields(added.fields).numbers[0], 0u) << "NOCResponse status";

        MatterTestKey controller_key(controller_noc.key);
        MatterTestController::Fabric fabric{root.public_key, kFabricId, ipk_epoch, tlv_of(controller_noc.der),
                                            &controller_key, kControllerNodeId, kDeviceNodeId};
        ASSERT_TRUE(controller.case_session(fabric)) << "CASE with the new fabric, the device's NOC verified";
        MatterTestOutcome complete = controller.invoke(0, kGeneralCommissioning, 4);
        ASSERT_EQ(complete.response_command, 5u);
        EXPECT_EQ(MatterFields(complete.fields).numbers[0], 0u);
        ASSERT_TRUE(wait_for([&] { return saw("fabrics 1"); }, 1000));

        EXPECT_EQ(controller.invoke(1, kOnOff, 2).status, MatterImStatusSuccess);  // Toggle
        ASSERT_TRUE(wait_for([&] { return saw("switch on"); }, 1000));
        heap_low_water = memmgr_get_minimum_free_heap();
    }

    std::size_t heap_low_water = 0;

    DeviceServicesChip device;
    TestCertificate pai, dac, root, controller_noc, device_noc;
    const MatterBytes ipk_epoch = MatterBytes(16, 0x1B);
    MatterTestController controller;
};

TEST_F(MatterCommissioningSystem, ControllerCommissionsOverTheAirAndTogglesTheHostsSwitch) {
    bool done = false;
    device.then = [&] {
        bring_up();
        if (!HasFatalFailure()) commission();
        done = true;
    };
    device.start({kHostMatterChannelId, kWifiControl}, records());
    device.run_until([&] { return done; }, sim_s(300));
    EXPECT_EQ(lines(), (std::vector<std::string>{"switch off", "fabrics 0", "backend ready",
                                                 "pairing codes ok qr MT:Y.K90AFN00KA0648G00 manual 3497-011-2332",
                                                 "commissioning started", "commissioning complete", "fabrics 1",
                                                 "switch on"}));
    EXPECT_TRUE(device.log_has("MatterSrv", "PASE established"));
    EXPECT_TRUE(device.log_has("MatterSrv", "Commissioning complete"));
    const auto started = device.chip.log_tick("PASE established");
    const auto complete = device.chip.log_tick("Commissioning complete");
    ASSERT_TRUE(started && complete);
    std::printf("commissioning from PASE to CommissioningComplete: %u ms of device time, heap low-water %zu bytes free\n",
                *complete - *started, heap_low_water);
}

}  // namespace
