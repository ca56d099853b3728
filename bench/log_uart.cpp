#include "log_uart.h"

#include <string>

#include "log_sink.h"
#include "soc/soc_uart.h"

namespace {

// Collects bytes into lines so the sink writes whole lines, not one byte at a time.
class LogUartPeer : public SocUartPeer {
   public:
    void soc_uart_peer_on_byte(std::uint8_t byte) override {
        line_.push_back(static_cast<char>(byte));
        if (byte == '\n' || line_.size() >= kFlushSize) {
            log_sink_write(line_.data(), line_.size());
            line_.clear();
        }
    }

   private:
    static constexpr std::size_t kFlushSize = 256;
    std::string line_;
};

}  // namespace

void log_uart_attach() {
    static LogUartPeer peer;
    soc_uart_world_attach(SocUartIdUlpUart, &peer);
    // A terminal set to the log's rate: a port at another rate shows as garbage.
    soc_uart_world_set_baud(SocUartIdUlpUart, kLogUartBaud);
    // The log port runs without flow control; a terminal always takes its bytes.
    soc_uart_world_set_ready(SocUartIdUlpUart, true);
}
