// The program's entry with every outside service on loopback, for the subprocess tests: the
// same run_entry and the same diagnostic as the shipped program, with one difference injected
// here: the shared HTTP client connects every request, whatever its host, to one loopback
// port and trusts a test CA. The shipped program reads no address from its environment; only
// this test-only runner does.
//
// Environment (all optional):
//   KELVORO_TEST_CONNECT_PORT            the loopback port every connection goes to
//   KELVORO_TEST_CA_BUNDLE               PEM file of the CA that signed the loopback server
//   KELVORO_TEST_DIAGNOSTIC_TIMEOUT      the diagnostic's wait in seconds (default 25)
#include "app/diagnostics/live_network_diagnostic.h"
#include "app/net/curl_http_client.h"
#include "app/ui/entry.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::shared_ptr<kelvoro::net::HttpClient> loopback_client() {
    kelvoro::net::CurlHttpClientOptions options;
    options.use_environment_proxy = false;
    if (const auto port = variable("KELVORO_TEST_CONNECT_PORT"))
        options.connect_to.push_back("::127.0.0.1:" + *port);
    options.ca_bundle_path = variable("KELVORO_TEST_CA_BUNDLE");
    return std::make_shared<kelvoro::net::CurlHttpClient>(std::move(options));
}

double diagnostic_timeout() {
    const auto text = variable("KELVORO_TEST_DIAGNOSTIC_TIMEOUT");
    double seconds = kelvoro::diagnostics::DEFAULT_TIMEOUT_SECONDS;
    if (text)
        std::from_chars(text->data(), text->data() + text->size(), seconds);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    namespace entry = kelvoro::ui::entry;
    namespace diagnostics = kelvoro::diagnostics;
    std::vector<std::string> arguments(argv, argv + argc);
    diagnostics::ensure_global_pool_threads();
    const std::shared_ptr<kelvoro::net::HttpClient> http = loopback_client();
    entry::EntryDependencies dependencies;
    dependencies.window_options.application_options.http_client = http;
    dependencies.run_diagnostic = [http](QApplication& application, const std::string& report,
                                         const std::string& data_dir, const std::vector<std::string>& symbols) {
        diagnostics::LiveNetworkDiagnosticOptions options;
        options.output_path = report;
        options.data_dir = data_dir;
        options.symbols = symbols;
        options.timeout_seconds = diagnostic_timeout();
        options.window_options.application_options.http_client = http;
        return diagnostics::run_live_network_diagnostic(application, std::move(options));
    };
    try {
        return entry::run_entry(arguments, kelvoro::ui::process_environment(), std::move(dependencies));
    } catch (const std::exception& error) {
        std::cerr << entry::COULD_NOT_START_PREFIX << error.what() << std::endl;
        return 1;
    }
}
