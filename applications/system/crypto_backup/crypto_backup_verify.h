// The enclave check: whether the key store holds every expected record exactly once and
// the chip's AES keys give the expected results.
#pragma once

bool crypto_backup_verify_keys(void);
bool crypto_backup_verify_aes(void);
bool crypto_backup_verify_enclave(void);
