/*
 * Opens a nested crypto_test shell on the calling pipe, with the crypto self-tests as its
 * commands. crypto_test_command builds a registry of seven sub-commands, creates the shell and
 * starts the app state that keeps the Wi-Fi record open, then blocks in cli_shell_join until the
 * user leaves. Teardown then stops the app, which closes the record, and frees the shell and
 * registry. A file-wide app pointer marks a running session and turns away a second one.
 */
#include "crypto_test_shell.h"

#include <cstdio>
#include <cstdlib>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "core/log.h"
#include "core/record.h"
#include "core/vorn_string.h"
#include "crypto_test_i.h"

namespace {

constexpr const char* kTag = "CryptoTestApp";
constexpr const char* kWifiRecord = "wifi";

struct CryptoTestApp {
    VornString* msg;
    CliShell* shell;
};

// The running tool's context; one crypto_test at a time.
CryptoTestApp* crypto_test_app = nullptr;

void crypto_test_motd(void*) {
    printf("\r\n+-------------------------------+\r\n");
    printf("| Welcome to crypto test shell! |\r\n");
    printf("+-------------------------------+\r\n\r\n");
}

CryptoTestApp* crypto_test_app_start(CliShell* shell) {
    VORN_LOG_I(kTag, "Starting");
    auto* app = static_cast<CryptoTestApp*>(std::calloc(1, sizeof(CryptoTestApp)));
    app->msg = vorn_string_alloc();
    app->shell = shell;
    // The engine lives on the network processor: wait until the Wi-Fi service brought it up.
    vorn_record_open(kWifiRecord);
    return app;
}

void crypto_test_app_stop(CryptoTestApp* app) {
    VORN_LOG_I(kTag, "Stopping");
    vorn_string_free(app->msg);
    std::free(app);
    vorn_record_close(kWifiRecord);
}

}  // namespace

void crypto_test_command(PipeSide* pipe, VornString*, void*) {
    // The pointer is set only between app start and stop, so a second invocation during a session
    // just prints a notice and returns.
    if (crypto_test_app != nullptr) {
        printf("crypto_test already runs in another shell\r\n");
        return;
    }
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "aes", CliCommandFlagDefault, crypto_aes_command, nullptr);
    cli_registry_add_command(registry, "ecdsa", CliCommandFlagDefault, crypto_ecdsa_command, nullptr);
    cli_registry_add_command(registry, "hmac", CliCommandFlagDefault, crypto_hmac_command, nullptr);
    cli_registry_add_command(registry, "sha", CliCommandFlagDefault, crypto_sha_command, nullptr);
    cli_registry_add_command(registry, "mbedtls_edsa", CliCommandFlagDefault, crypto_mbedtls_edsa_command,
                             nullptr);
    cli_registry_add_command(registry, "csr", CliCommandFlagDefault, crypto_csr_command, nullptr);
    cli_registry_add_command(registry, "aes_vectors", CliCommandFlagDefault, crypto_aes_enclave_command,
                             nullptr);

    CliShell* shell = cli_shell_alloc(crypto_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "crypto_test");
    crypto_test_app = crypto_test_app_start(shell);
    cli_shell_start(shell);
    cli_shell_join(shell);
    // Called only after join returns, so the record stays open while any sub-command runs.
    crypto_test_app_stop(crypto_test_app);
    crypto_test_app = nullptr;
    // The shell is freed before the registry it was given.
    cli_shell_free(shell);
    cli_registry_free(registry);
}
