#pragma once
// A site CA and certificates made for a test by the openssl command-line tool, as docs/tls.md
// tells an operator to make them. Each certificate's key is beside it (NAME.pem, NAME.key).
#include <filesystem>
#include <string>

namespace kavix::testing {

class TestCertificates {
  public:
    // Makes the CA "ca" in `folder` (which must exist).
    explicit TestCertificates(std::filesystem::path folder, const std::string& caName = "ca");

    // A certificate signed by the CA `ca`: for a server, made out to `names` (the subjectAltName
    // text, e.g. "DNS:localhost,IP:127.0.0.1"); for a client, with `names` empty. `days` < 0:
    // expired already.
    std::filesystem::path issue(const std::string& name, const std::string& names, int days = 30,
                                const std::string& ca = "ca");
    // Another CA beside the first, that nothing trusts.
    void makeCa(const std::string& name);

    std::filesystem::path pem(const std::string& name) const { return folder_ / (name + ".pem"); }
    std::filesystem::path key(const std::string& name) const { return folder_ / (name + ".key"); }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

// Runs a shell command line; throws with its output when it fails. Answers its output.
std::string runCommand(const std::string& command);

}  // namespace kavix::testing
