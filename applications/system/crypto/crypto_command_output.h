// What the "crypto" command prints: status texts and lines, usage, and byte rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_hal_crypto_key.h"
#include "vorn_hal_crypto_storage.h"

const char* crypto_command_status_text(VornHalCryptoStatus status);
// "Key p:t:id op SUCCESS" / "... ERROR: text", then the RET line.
void crypto_command_show_status(VornHalCryptoPartition partition, std::uint32_t type, std::uint32_t id,
                                const char* operation, VornHalCryptoStatus status);
void crypto_command_ret(bool ok);
void crypto_command_print_usage(void);
void crypto_command_print_partition_usage(void);
// Rows of 32 bytes, each led by its running offset; bytes where `hidden` says so print
// as "** ".
void crypto_command_print_rows(const std::uint8_t* data, std::size_t size, std::uint32_t first_offset,
                               const bool* hidden = nullptr);
const char* crypto_command_key_type_enum_name(std::uint32_t type);
// Whether a record holds secret material in the clear, which the shell never shows.
bool crypto_command_is_plain_secret(std::uint32_t type, std::uint32_t flags, std::uint32_t id);
