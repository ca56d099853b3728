// The fabric table over a map-backed store, with chains made by OpenSSL; the derived keys
// against the published vectors.
#include "matter/matter_fabric_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <string>
#include <vector>

#include "matter_test_chain.h"
#include "matter_test_drbg.h"
#include "matter_test_hex.h"
#include "matter_test_storage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Both derivations run on fixed inputs and are compared with fixed expected bytes. The operational
// IPK is derived from the 16-byte epoch key and the compressed fabric id computed just above, so
// the second expectation only holds if the first one does.
TEST(MatterFabricKeys, CompressedFabricIdAndOperationalIpkMatchThePublishedVectors) {
    const Bytes root = from_hex(
        "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8254a2e56d4e295a847943b4e3897c4a773"
        "e930277b"
        "4d9fbede8a052686bfacfa");
    Bytes cfid(kMatterCompressedFabricIdLength);
    ASSERT_TRUE(matter_compressed_fabric_id(root.data(), 0x2906C908D115D362, cfid.data()));
    EXPECT_EQ(cfid, from_hex("87E1B004E235A130"));
    Bytes ipk(kMatterIpkLength);
    ASSERT_TRUE(matter_ipk_operational_key(from_hex("235bf7e62823d358dca4ba50b1535f4b").data(), cfid.data(),
                                           ipk.data()));
    EXPECT_EQ(ipk, from_hex("a6f5306baf6d050af23ba4bd6b9dd960"));
}

class FabricTableTest : public ::testing::Test {
   protected:
    struct Node {
        TestChain chain;
        MatterP256Keypair key;
        MatterFabricAddition addition;
        Bytes rcac, icac, noc;
    };

    // Builds a fresh chain and loads the node's key pair from its 65 public bytes followed by 32
    // private bytes. It converts each certificate from DER to TLV, leaving the ICAC empty when the
    // root issues the node certificate directly, and packs everything with the shared epoch key
    // and vendor 0xFFF1 into the addition.
    void make(Node& node, std::uint64_t fabric_id, std::uint64_t node_id, bool with_icac = true) {
        test_chain_make(node.chain, fabric_id, node_id, with_icac);
        ASSERT_TRUE(node.key.deserialize(test_certificate_keypair(node.chain.node).data()));
        node.rcac = test_certificate_tlv(node.chain.root.der);
        node.icac = with_icac ? test_certificate_tlv(node.chain.intermediate.der) : Bytes{};
        node.noc = test_certificate_tlv(node.chain.node.der);
        node.addition = {node.rcac, node.icac, node.noc, ipk, 0xFFF1};
    }

    // Each test starts from an empty storage map, so indices handed out begin at 1.
    void SetUp() override { ASSERT_EQ(table.init(storage), MatterErrorOk); }

    // The same epoch key as the vector test. It is a member, so it is already set when make copies
    // it into an addition.
    const Bytes ipk = from_hex("235bf7e62823d358dca4ba50b1535f4b");
    MatterTestStorage storage;
    MatterFabricTable table;
};

TEST_F(FabricTableTest, AddedFabricIsFoundByTheDestinationIdAnInitiatorComputes) {
    Node node;
    make(node, 0x2906C908D115D362, 0x1122334455667788);
    std::uint8_t index = 0;
    // The index is an out parameter: the first fabric in an empty table receives 1.
    ASSERT_EQ(table.add(node.addition, node.key, 0, index), MatterErrorOk);
    EXPECT_EQ(index, 1);
    const MatterFabricInfo* info = table.find(index);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fabric_id, 0x2906C908D115D362u);
    EXPECT_EQ(info->node_id, 0x1122334455667788u);
    EXPECT_EQ(info->vendor_id, 0xFFF1);
    EXPECT_EQ(Bytes(info->root_public_key, info->root_public_key + 65), node.chain.root.public_key);

    // The destination id as an initiator computes it, with OpenSSL's HMAC.
    Bytes random(32, 0x5a), message = random;
    message.insert(message.end(), info->root_public_key, info->root_public_key + 65);
    // Both ids go in little-endian, with the low byte first: for fabric id 0x2906C908D115D362 the
    // first byte pushed is 0x62.
    for (std::uint64_t v : {info->fabric_id, info->node_id})
        for (int i = 0; i < 8; i++) message.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    Bytes destination(32);
    unsigned int length = 0;
    HMAC(EVP_sha256(), info->ipk_operational_key, 16, message.data(), message.size(), destination.data(),
         &length);
    EXPECT_EQ(table.find_by_destination_id(destination, random), info);
    // A single flipped bit in the destination, or in the random, must miss. The destination is
    // restored before the random is changed, so each miss tests one input alone.
    destination[0] ^= 1;
    EXPECT_EQ(table.find_by_destination_id(destination, random), nullptr);
    destination[0] ^= 1;
    random[0] ^= 1;
    EXPECT_EQ(table.find_by_destination_id(destination, random), nullptr);

    // It signs with the key the node certificate carries.
    Bytes signature(64);
    // The signature is 64 bytes. It verifies only against the public key in the node certificate,
    // which shows the table signs with the key given to add.
    ASSERT_TRUE(table.sign(index, Bytes{1, 2, 3}, signature.data()));
    EXPECT_TRUE(
        matter_p256_verify(node.chain.node.public_key.data(), Bytes{1, 2, 3}.data(), 3, signature.data()));
}

TEST_F(FabricTableTest, FabricsSurviveARestartAndRemovalForgetsThem) {
    Node a, b;
    // a has an intermediate and b does not, so the restart must restore both chain shapes. ia is 1
    // and ib is 2.
    make(a, 0x10, 0x1);
    make(b, 0x20, 0x2, false);
    std::uint8_t ia = 0, ib = 0;
    ASSERT_EQ(table.add(a.addition, a.key, 0, ia), MatterErrorOk);
    ASSERT_EQ(table.add(b.addition, b.key, 0, ib), MatterErrorOk);
    ASSERT_EQ(table.set_label(ib, "Kitchen"), MatterErrorOk);

    // A second table over the same storage sees only what add and set_label wrote. This covers the
    // label, the missing ICAC, the NOC bytes and the signing key.
    MatterFabricTable restarted;
    ASSERT_EQ(restarted.init(storage), MatterErrorOk);
    ASSERT_EQ(restarted.count(), 2u);
    const MatterFabricInfo* info = restarted.find(ib);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fabric_label(), "Kitchen");
    EXPECT_EQ(info->icac_length, 0);
    EXPECT_EQ(Bytes(info->noc, info->noc + info->noc_length), b.noc);
    Bytes signature(64);
    ASSERT_TRUE(restarted.sign(ia, Bytes{9}, signature.data()));
    EXPECT_TRUE(matter_p256_verify(a.chain.node.public_key.data(), Bytes{9}.data(), 1, signature.data()));

    ASSERT_EQ(restarted.remove(ia), MatterErrorOk);
    // A removed index is no longer valid, so removing it again is refused.
    EXPECT_EQ(restarted.remove(ia), MatterErrorInvalidFabricIndex);
    MatterFabricTable again;
    ASSERT_EQ(again.init(storage), MatterErrorOk);
    EXPECT_EQ(again.count(), 1u);
    EXPECT_EQ(again.find(ia), nullptr);
    // "f/1/o" is the record for index 1, which is ia here.
    EXPECT_EQ(storage.values.count("f/1/o"), 0u);  // the removed fabric's key is gone from storage
    // Indices are not reused at once: the next fabric gets a new one.
    std::uint8_t ic = 0;
    // Re-adding the same root and fabric id is accepted once a is gone. Its new index is 3, not
    // the freed 1.
    ASSERT_EQ(again.add(a.addition, a.key, 0, ic), MatterErrorOk);
    EXPECT_EQ(ic, 3);
}

// A commissioning that never completed leaves its fabric pending across a restart, whether the
// power went after the fabric list named it or before.
TEST_F(FabricTableTest, AnAddedFabricStaysPendingUntilCommittedAndARestartDiscardsIt) {
    Node a, b;
    make(a, 0x10, 0x1);
    make(b, 0x20, 0x2);
    std::uint8_t ia = 0, ib = 0;
    ASSERT_EQ(table.add(a.addition, a.key, 0, ia), MatterErrorOk);
    // Until commit_add, the newly added index is reported as pending. Zero means nothing is
    // pending.
    EXPECT_EQ(table.pending_addition(), ia);
    ASSERT_EQ(table.commit_add(), MatterErrorOk);
    EXPECT_EQ(table.pending_addition(), 0);
    ASSERT_EQ(table.add(b.addition, b.key, 0, ib), MatterErrorOk);
    // Removing the uncommitted fabric clears the pending mark instead of leaving it set.
    ASSERT_EQ(table.remove(ib), MatterErrorOk);
    EXPECT_EQ(table.pending_addition(), 0) << "removing the pending fabric ends it";

    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "cut after the list named it" : "cut before the list named it");
        MatterFabricTable before_cut;
        ASSERT_EQ(before_cut.init(storage), MatterErrorOk);
        // The fabric list is saved before the add so it can be put back, imitating a cut that came
        // before the list was rewritten.
        const Bytes list = storage.values["g/fidx"];
        // before_cut never commits, so storage is left as the cut found it.
        ASSERT_EQ(before_cut.add(b.addition, b.key, 0, ib), MatterErrorOk);
        if (!listed) storage.values["g/fidx"] = list;

        MatterFabricTable restarted;
        ASSERT_EQ(restarted.init(storage), MatterErrorOk);
        // In both cases the restarted table still recognises the uncommitted fabric as pending. It
        // counts it only when the list named it.
        EXPECT_EQ(restarted.pending_addition(), ib);
        EXPECT_EQ(restarted.count(), listed ? 2u : 1u);
        // Discarding must erase the fabric's records from storage, not just forget it in memory.
        // The second iteration then starts clean, and the table opened afterwards finds nothing
        // pending.
        ASSERT_EQ(restarted.discard_pending(), MatterErrorOk);
        EXPECT_EQ(restarted.find(ib), nullptr);
        EXPECT_NE(restarted.find(ia), nullptr);
        EXPECT_EQ(storage.values.count("f/" + std::to_string(ib) + "/o"), 0u);

        MatterFabricTable again;
        ASSERT_EQ(again.init(storage), MatterErrorOk);
        EXPECT_EQ(again.pending_addition(), 0);
        EXPECT_EQ(again.count(), 1u);
    }
}

TEST_F(FabricTableTest, AdditionsThatMustNotBecomeFabricsAreRefused) {
    Node a, other;
    make(a, 0x10, 0x1);
    make(other, 0x30, 0x3);
    std::uint8_t index = 0;
    ASSERT_EQ(table.add(a.addition, a.key, 0, index), MatterErrorOk);

    // a's root and NOC paired with the ICAC of another chain, whose issuer is a different root.
    MatterFabricAddition broken = a.addition;
    broken.icac = other.icac;
    // Everything else in this addition is valid, down to other's own key, so the 15-byte epoch key
    // is the only fault.
    MatterFabricAddition short_ipk = other.addition;
    short_ipk.ipk_epoch_key = std::span(ipk).first(15);
    struct Case {
        const char* what;
        MatterFabricAddition addition;
        const MatterP256Keypair* key;
        MatterError expected;
    };
    const Case cases[] = {
        {"same root and fabric id", a.addition, &a.key, MatterErrorFabricExists},
        {"not the requested key", other.addition, &a.key, MatterErrorInvalidPublicKey},
        {"broken chain", broken, &a.key, MatterErrorCertNotTrusted},
        {"IPK of 15 bytes", short_ipk, &other.key, MatterErrorInvalidArgument},
    };
    for (const Case& c : cases) {
        std::uint8_t ignored = 0;
        // The index is not checked on refusal. After all the refused cases, only a remains.
        EXPECT_EQ(table.add(c.addition, *c.key, 0, ignored), c.expected) << c.what;
    }
    EXPECT_EQ(table.count(), 1u);

    // With writes failing, an otherwise valid addition must leave no fabric behind in memory.
    storage.fail_writes = true;
    EXPECT_EQ(table.add(other.addition, other.key, 0, index), MatterErrorWriteFailed);
    EXPECT_EQ(table.count(), 1u);  // nothing half-added
}

TEST_F(FabricTableTest, UpdateKeepsTheFabricOrIsRefusedAndLeavesItAsItWas) {
    Node a, other;
    make(a, 0x10, 0x1);
    make(other, 0x30, 0x3);
    std::uint8_t index = 0;
    ASSERT_EQ(table.add(a.addition, a.key, 0, index), MatterErrorOk);

    // New node certificates straight from a's root, for a's key.
    auto from_root = [&](std::uint64_t fabric_id, std::uint64_t node_id) {
        TestCertificateSpec spec;
        spec.subject = {{kOidNodeId, test_hex16(node_id)}, {kOidFabricId, test_hex16(fabric_id)}};
        spec.basic_constraints = "critical,CA:FALSE";
        spec.key_usage = "critical,digitalSignature";
        spec.extended_key_usage = "critical,clientAuth,serverAuth";
        // Issued directly by a's root for the public key of a's node key. test_certificate_make
        // takes its own reference to that key, and test_certificate_free releases it here.
        TestCertificate c = test_certificate_make(spec, &a.chain.root, a.chain.node.key);
        Bytes tlv = test_certificate_tlv(c.der);
        test_certificate_free(c);
        return tlv;
    };
    // moved changes the fabric id from 0x10 to 0x11. renumbered keeps fabric 0x10 and only changes
    // the node id to 2.
    const Bytes moved = from_root(0x11, 0x2), renumbered = from_root(0x10, 0x2);
    struct Case {
        const char* what;
        // The cases hold references, so none, moved and other's certificates must outlive the
        // array.
        const Bytes& icac;
        const Bytes& noc;
        const MatterP256Keypair* key;
        MatterError expected;
    };
    const Bytes none;
    const Case cases[] = {
        {"another root", other.icac, other.noc, &other.key, MatterErrorCertNotTrusted},
        {"another fabric id", none, moved, &a.key, MatterErrorCertNotTrusted},
        {"not the requested key", none, renumbered, &other.key, MatterErrorInvalidPublicKey},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.update(index, c.icac, c.noc, *c.key, 0), c.expected) << c.what;
    storage.fail_writes = true;
    // A valid update whose write fails must keep node id 1 and leave no update in progress.
    EXPECT_EQ(table.update(index, none, renumbered, a.key, 0), MatterErrorWriteFailed);
    storage.fail_writes = false;
    EXPECT_EQ(table.find(index)->node_id, 0x1u);
    EXPECT_EQ(table.updating(), 0);

    ASSERT_EQ(table.update(index, none, renumbered, a.key, 0), MatterErrorOk);
    EXPECT_EQ(table.find(index)->node_id, 0x2u);
    EXPECT_EQ(table.find(index)->icac_length, 0u);
    // While one update is uncommitted, a second one is refused.
    EXPECT_EQ(table.update(index, none, renumbered, a.key, 0), MatterErrorIncorrectState);  // one at a time
    // Reverting restores the previous NOC and a's ICAC, even though the update removed the ICAC.
    ASSERT_EQ(table.revert_update(), MatterErrorOk);
    EXPECT_EQ(table.find(index)->node_id, 0x1u);
    EXPECT_EQ(Bytes(table.find(index)->intermediate_certificate().begin(),
                    table.find(index)->intermediate_certificate().end()),
              a.icac);
}

TEST_F(FabricTableTest, TableHoldsFiveFabricsAndLabelsStayUnique) {
    Node nodes[kMatterMaxFabrics + 1];
    // Fabric ids 0x100 and up are distinct, so no addition collides with another. The addition one
    // past kMatterMaxFabrics is the one that must fail for lack of room.
    for (std::size_t i = 0; i < kMatterMaxFabrics + 1; i++) make(nodes[i], 0x100 + i, 0x1 + i);
    for (std::size_t i = 0; i < kMatterMaxFabrics; i++) {
        std::uint8_t index = 0;
        ASSERT_EQ(table.add(nodes[i].addition, nodes[i].key, 0, index), MatterErrorOk) << i;
    }
    std::uint8_t index = 0;
    EXPECT_EQ(table.add(nodes[kMatterMaxFabrics].addition, nodes[kMatterMaxFabrics].key, 0, index),
              MatterErrorNoMemory);

    ASSERT_EQ(table.set_label(1, "Home"), MatterErrorOk);
    // Labels are compared across fabrics. Setting the same label again on the fabric that already
    // holds it is not a duplicate.
    EXPECT_EQ(table.set_label(2, "Home"), MatterErrorDuplicateKeyId);
    EXPECT_EQ(table.set_label(1, "Home"), MatterErrorOk);  // its own label again
    // A 33-character label is refused.
    EXPECT_EQ(table.set_label(2, std::string(33, 'x')), MatterErrorInvalidStringLength);
    // Index 9 names no fabric in this table.
    EXPECT_EQ(table.set_label(9, "Nine"), MatterErrorInvalidFabricIndex);
}

TEST_F(FabricTableTest, DamagedFabricRecordIsDroppedAtStart) {
    Node a, b;
    make(a, 0x10, 0x1);
    make(b, 0x20, 0x2);
    std::uint8_t ia = 0, ib = 0;
    ASSERT_EQ(table.add(a.addition, a.key, 0, ia), MatterErrorOk);
    ASSERT_EQ(table.add(b.addition, b.key, 0, ib), MatterErrorOk);
    // One bit flipped at byte 40 of fabric 1's stored certificates.
    storage.values["f/1/c"][40] ^= 0x01;  // inside the root certificate

    MatterFabricTable restarted;
    ASSERT_EQ(restarted.init(storage), MatterErrorOk);
    // The damaged fabric is dropped and its record erased from storage, while fabric 2 loads as
    // before.
    EXPECT_EQ(restarted.count(), 1u);
    EXPECT_EQ(restarted.find(ia), nullptr);
    EXPECT_NE(restarted.find(ib), nullptr);
    EXPECT_EQ(storage.values.count("f/1/c"), 0u);
}

}  // namespace
