/*
 * Maps exception and interrupt numbers to display names by a linear search of a fixed table. Any
 * number not in the table gives nullptr.
 */
#include "soc/soc_irq.h"

namespace {

struct SocIrqName {
    int exception;
    const char* name;
};

// Built at compile time, so soc_irq_hp_gpio_pin must be usable in a constant expression. The first
// matching entry wins.
constexpr SocIrqName kSocIrqNames[] = {
    {kSocExceptionNmi, "NMI"},
    {kSocExceptionMemManage, "MemMgmt"},
    {kSocExceptionBusFault, "BusFault"},
    {kSocExceptionUsageFault, "UsageFault"},
    {kSocExceptionSvc, "SVC"},
    {kSocExceptionDebugMon, "DebugMon"},
    {kSocExceptionPendSv, "PendSV"},
    {kSocExceptionSysTick, "SysTick"},
    {kSocIrqTimer0, "TIMER0"},
    {kSocIrqTimer1, "TIMER1"},
    {kSocIrqTimer2, "TIMER2"},
    {kSocIrqTimer3, "TIMER3"},
    {kSocIrqUlpssUart, "ULPSS_UART"},
    {kSocIrqUlpGpioPin, "ULP_EGPIO_PIN"},
    {kSocIrqUlpGpioGroup, "ULP_EGPIO_GROUP"},
    {kSocIrqUulpGpio, "NPSS_TO_MCU_GPIO"},
    {kSocIrqGpdma, "GPDMA"},
    {kSocIrqUdma0, "UDMA0"},
    {kSocIrqUsart0, "USART0"},
    {kSocIrqUart1, "UART1"},
    {kSocIrqQei, "QEI"},
    {kSocIrqMcpwm, "MCPWM"},
    {kSocIrqHpGpioGroup0, "EGPIO_GROUP_0"},
    {kSocIrqHpGpioGroup1, "EGPIO_GROUP_1"},
    {soc_irq_hp_gpio_pin(0), "EGPIO_PIN_0"},
    {soc_irq_hp_gpio_pin(1), "EGPIO_PIN_1"},
    {soc_irq_hp_gpio_pin(2), "EGPIO_PIN_2"},
    {soc_irq_hp_gpio_pin(3), "EGPIO_PIN_3"},
    {soc_irq_hp_gpio_pin(4), "EGPIO_PIN_4"},
    {soc_irq_hp_gpio_pin(5), "EGPIO_PIN_5"},
    {soc_irq_hp_gpio_pin(6), "EGPIO_PIN_6"},
    {soc_irq_hp_gpio_pin(7), "EGPIO_PIN_7"},
};

}  // namespace

// Callers must check for nullptr before using the name.
const char* soc_irq_name(int exception_number) {
    for (const SocIrqName& entry : kSocIrqNames) {
        if (entry.exception == exception_number) return entry.name;
    }
    return nullptr;
}
