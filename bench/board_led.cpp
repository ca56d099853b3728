/*
 * Reports the status LED's colour and how the PWM drives it, either once as a console line or as a
 * CSV trace sampled every simulated millisecond. Both read the PWM world's current outputs, turn
 * each colour's seen level into 8 bits and describe the PWM drive. The trace writes a row only
 * when the colour or the PWM text differs from its last row. It reschedules itself through the
 * engine, so it is kept in a function-local static.
 */
#include "board_led.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/engine.h"

namespace {

constexpr SimTime kBoardLedTracePeriod = sim_ms(1);

std::string board_led_output_text(const SocPwmLedOutput& out) {
    switch (out.drive) {
        case SocPwmLedDriveStopped:
            return "stopped";
        case SocPwmLedDriveHeldInReset:
            return "counter held in reset";
        case SocPwmLedDriveNoPeriod:
            return "period 0";
        case SocPwmLedDrivePinNotMuxed:
            return "pin not on PWM";
        case SocPwmLedDriveSwitching:
            break;
    }
    // A non-switching drive has already returned above, so only a running PWM gets a frequency
    // here.
    char text[96];
    const double hz = out.frequency_hz;
    // The flicker test comes first, so a flickering frequency is reported as flickering and not
    // also as off the board's 3 kHz.
    if (hz < kSocPwmFlickerFusionHz) {
        std::snprintf(text, sizeof text, "%g Hz flickers (below %g Hz)", hz, kSocPwmFlickerFusionHz);
    } else if (std::fabs(hz - kBoardLedPwmHz) > kBoardLedPwmHz * kBoardLedPwmTolerance) {
        std::snprintf(text, sizeof text, "%g Hz (the board's LED wants %g Hz)", hz, kBoardLedPwmHz);
    } else {
        std::snprintf(text, sizeof text, "%g Hz", hz);
    }
    return text;
}

void board_led_rgb8(const SocPwmLed& led, unsigned rgb[3]) {
    const double seen[3] = {led.red.seen, led.green.seen, led.blue.seen};
    // Rounds to the nearest step: a seen level of 0.5 gives 127.5 + 0.5 = 128, the 0x80 of
    // #FF8000.
    for (int i = 0; i < 3; i++) rgb[i] = static_cast<unsigned>(seen[i] * 255.0 + 0.5);
}

class BoardLedTrace {
   public:
    explicit BoardLedTrace(std::FILE* file) : file_(file) {
        std::fprintf(file_, "time_s,red,green,blue,pwm\n");
        std::fflush(file_);
        // Samples at once, so the trace's first row is the state at the start.
        sample();
    }

   private:
    void sample() {
        const SocPwmLed led = soc_pwm_world_led_outputs();
        unsigned rgb[3];
        board_led_rgb8(led, rgb);
        std::string pwm = board_led_pwm_text(led);
        // first_ forces the first row even when it matches the zeroed last_ values and the empty
        // last_pwm_.
        if (first_ || rgb[0] != last_[0] || rgb[1] != last_[1] || rgb[2] != last_[2] || pwm != last_pwm_) {
            const SimTime now = engine_now();
            // Splits the time into whole seconds and microseconds, so 10 ms prints as 0.010000.
            std::fprintf(file_, "%llu.%06llu,%u,%u,%u,%s\n", static_cast<unsigned long long>(now / sim_s(1)),
                         static_cast<unsigned long long>(now % sim_s(1) / sim_us(1)), rgb[0], rgb[1], rgb[2],
                         pwm.c_str());
            std::fflush(file_);
            for (int i = 0; i < 3; i++) last_[i] = rgb[i];
            last_pwm_ = std::move(pwm);
            first_ = false;
        }
        // The lambda captures this, so the object must stay alive as long as the engine can run
        // it.
        engine_schedule_after(kBoardLedTracePeriod, [this] { sample(); });
    }

    std::FILE* file_;
    bool first_ = true;
    unsigned last_[3] = {};
    std::string last_pwm_;
};

}  // namespace

std::string board_led_pwm_text(const SocPwmLed& led) {
    const std::string red = board_led_output_text(led.red);
    const std::string green = board_led_output_text(led.green);
    const std::string blue = board_led_output_text(led.blue);
    // When all three colours agree, one shared text stands for them.
    if (red == green && green == blue) return red;
    return "red " + red + "; green " + green + "; blue " + blue;
}

std::string board_led_show(bool swatch) {
    const SocPwmLed led = soc_pwm_world_led_outputs();
    unsigned rgb[3];
    board_led_rgb8(led, rgb);
    char text[128];
    std::snprintf(text, sizeof text, "LED rgb(%u, %u, %u) #%02X%02X%02X, PWM ", rgb[0], rgb[1], rgb[2],
                  rgb[0], rgb[1], rgb[2]);
    std::string out = text + board_led_pwm_text(led);
    if (swatch) {
        // A 24-bit ANSI background colour paints six spaces in the LED's colour, then resets the
        // terminal's attributes.
        std::snprintf(text, sizeof text, "\x1b[48;2;%u;%u;%um      \x1b[0m ", rgb[0], rgb[1], rgb[2]);
        out = text + out;
    }
    return out;
}

std::string board_led_start_trace(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    // No trace is started when the file cannot be opened.
    if (!file) return "cannot write the LED trace to " + path;
    // Lives as long as the simulation.
    static std::unique_ptr<BoardLedTrace> trace;
    trace = std::make_unique<BoardLedTrace>(file);
    return {};
}
