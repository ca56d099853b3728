/*
 * Runs the link until the collector holds a complete report or the timeout passes, then prints the
 * properties as aligned text or as one compact JSON object.
 */
#include "zoz_host_info.h"

#include <cstdio>

namespace zoz::host {

nlohmann::ordered_json host_info_json(const std::vector<std::pair<std::string, std::string>>& properties) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // ordered_json keeps the report's order; a repeated key stays one entry holding the later
    // value.
    for (const auto& [key, value] : properties) object[key] = value;
    return object;
}

int host_info_command(HostChannelLink& link, HostInfoCollector& info, const HostInfoOptions& options) {
    // The timeout in seconds becomes nanoseconds through a double duration, e.g. 30 gives
    // 30,000,000,000 ns.
    const int code =
        link.run([&] { return info.complete(); }, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::duration<double>(options.timeout_s)));
    if (code != 0) return code;
    // run returned 0 without done holding, so the limit passed.
    if (!info.complete()) {
        std::fprintf(stderr,
                     "zoz-host: no information report within %d s; the chip sends it once after boot, so run "
                     "zoz-host info before other commands, or use zoz-host shell -c device_info\n",
                     static_cast<int>(options.timeout_s));
        return 1;
    }
    const std::string text =
        options.json ? host_info_json(info.properties()).dump() + "\n" : host_info_format(info.properties());
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace zoz::host
