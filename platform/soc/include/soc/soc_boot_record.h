// The chip's flash boot record: the security settings burnt in at manufacture, read by
// the firmware byte by byte at their flash addresses. The board sets it before power-on.
#pragma once

#include <cstdint>
#include <map>

constexpr std::uint32_t kSocBootRecordFirst = 0x081F0000;
constexpr std::uint32_t kSocBootRecordLast = 0x081F03FF;

// Firmware side: the byte at `address` (inside the record; elsewhere stops the run).
std::uint8_t soc_boot_record_read(std::uint32_t address);

// World side: the bytes that differ from an all-zero record, by address.
void soc_boot_record_set(const std::map<std::uint32_t, std::uint8_t>& bytes);
// A development chip: secure boot, signatures and anti-rollback on, no encryption,
// debug ports open, MBR variant 1.
std::map<std::uint32_t, std::uint8_t> soc_boot_record_default();
