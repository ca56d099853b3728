// The chip's interrupt lines as the core numbers them: exception number = 16 + the
// vendor's interrupt number. Every model raises its line with engine_irq_raise.
#pragma once

#include <cstdint>

// Exception numbers of the processor's own exceptions.
constexpr int kSocExceptionNmi = 2;
constexpr int kSocExceptionHardFault = 3;
constexpr int kSocExceptionMemManage = 4;
constexpr int kSocExceptionBusFault = 5;
constexpr int kSocExceptionUsageFault = 6;
constexpr int kSocExceptionSvc = 11;
constexpr int kSocExceptionDebugMon = 12;
constexpr int kSocExceptionPendSv = 14;
constexpr int kSocExceptionSysTick = 15;

// The first peripheral line: vendor interrupt 0.
constexpr int kSocIrqBase = 16;

constexpr int soc_irq_exception(int vendor_irq) {
    return kSocIrqBase + vendor_irq;
}

// Vendor interrupt numbers of the peripherals this board uses.
constexpr int kSocIrqTimer0 = soc_irq_exception(2);
constexpr int kSocIrqTimer1 = soc_irq_exception(3);
constexpr int kSocIrqTimer2 = soc_irq_exception(4);
constexpr int kSocIrqTimer3 = soc_irq_exception(5);
constexpr int kSocIrqUlpssUart = soc_irq_exception(12);
constexpr int kSocIrqUlpGpioPin = soc_irq_exception(18);  // all 8 ULP pin slots
constexpr int kSocIrqUlpGpioGroup = soc_irq_exception(19);
constexpr int kSocIrqUulpGpio = soc_irq_exception(21);  // UULP pins, one shared line
constexpr int kSocIrqGpdma = soc_irq_exception(31);
constexpr int kSocIrqUdma0 = soc_irq_exception(33);
constexpr int kSocIrqUsart0 = soc_irq_exception(38);
constexpr int kSocIrqUart1 = soc_irq_exception(39);
constexpr int kSocIrqQei = soc_irq_exception(45);
constexpr int kSocIrqMcpwm = soc_irq_exception(48);
constexpr int kSocIrqHpGpioGroup0 = soc_irq_exception(50);
constexpr int kSocIrqHpGpioGroup1 = soc_irq_exception(51);
constexpr int kSocIrqHpGpioPin0 = soc_irq_exception(52);  // HP pin slots 0-7 on 52-59
constexpr int kSocHpGpioSlotCount = 8;

constexpr int soc_irq_hp_gpio_pin(int slot) {
    return kSocIrqHpGpioPin0 + slot;
}

// The vendor's name of an exception or interrupt line, or nullptr for an unnamed one.
const char* soc_irq_name(int exception_number);
