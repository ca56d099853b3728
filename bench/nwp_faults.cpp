/*
 * Registers the bench console's "nwp" command, whose handler matches the words after the command
 * name against four sub-commands and returns the reply line. "wrapping" and "identity" switch a
 * world setting on or off. "crypto fail" and "trng notready" arm a count of failing operations,
 * which defaults to 1. Any other shape of arguments returns the usage text.
 */
#include "nwp_faults.h"

#include <cstdlib>
#include <string>

#include "nwp/nwp_crypto_world.h"
#include "nwp/nwp_identity.h"

void nwp_faults_add_commands(BenchConsole& console) {
    console.add({"nwp", "wrapping on|off | crypto fail [COUNT] | trng notready [COUNT] | identity on|off",
                 "the network processor's variant and faults: key wrapping, accelerator and generator failures, "
                 "an identity that does not answer",
                 [](const std::vector<std::string>& args) -> std::string {
                     const std::string usage =
                         "usage: nwp wrapping on|off | nwp crypto fail [COUNT] | nwp trng notready [COUNT] | "
                         "nwp identity on|off";
                     // The on/off forms are tried first. "crypto fail" with no count has two words
                     // too, but "fail" is neither on nor off, so it falls through to the count
                     // forms below.
                     if (args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
                         const bool on = args[1] == "on";
                         if (args[0] == "wrapping") {
                             nwp_crypto_world_set_wrapping(on);
                             return on ? "key wrapping provisioned" : "key wrapping not provisioned (0x1CCA1)";
                         }
                         if (args[0] == "identity") {
                             nwp_identity_world_set_answering(on);
                             return on ? "identity requests answered" : "identity requests unanswered";
                         }
                     }
                     // Stays 1 when no COUNT is given; for example, "crypto fail 3" sets it to 3.
                     std::uint32_t count = 1;
                     // Short-circuit order: with two words the parse is skipped. With three, a
                     // COUNT that bench_console_parse_count rejects sends the command to usage.
                     if ((args.size() == 2 || args.size() == 3) && (args.size() == 2 || bench_console_parse_count(args[2], &count))) {
                         if (args[0] == "crypto" && args[1] == "fail") {
                             nwp_crypto_world_fail(count);
                             return "the next " + std::to_string(count) + " accelerator operation(s) fail";
                         }
                         if (args[0] == "trng" && args[1] == "notready") {
                             nwp_crypto_world_trng_not_ready(count);
                             return "the next " + std::to_string(count) + " random read(s) answer not ready (0xB62)";
                         }
                     }
                     // Also reached for words that match no sub-command, such as "wrapping maybe",
                     // and for four or more words.
                     return usage;
                 }});
}
