// pinloom-codesign: signs bundles and checks their signatures.
//   pinloom-codesign keygen KEYFILE
//   pinloom-codesign sign --key KEYFILE --identifier ID [--team TEAM] [--notarize] PATH
//   pinloom-codesign verify [--deep] [--strict] [--notarized] [-R=REQUIREMENT] PATH
//   pinloom-codesign info KEY PATH     (prints a text, integer or Boolean value of the bundle's Info.plist)
// `verify` trusts only the roots built into this program and exits 0 only for a bundle signed by one
// of them (and meeting the requirement, when one is given); 1 when the bundle is refused, 2 for a
// usage error. The privileged install scripts run it on their own copies.
#include "platform/codesign/CodeSignature.h"

#include "platform/codesign/BuiltInRoots.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <plist/plist.h>

#include <fstream>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace pinloom::platform::codesign;

namespace {

// Returns the status for a usage error, so a caller can print the text and leave with one `return
// usage();`. That keeps a wrong call (2) apart from a refused bundle (1).
int usage() {
    std::cerr << "usage: pinloom-codesign keygen KEYFILE\n"
                 "       pinloom-codesign sign --key KEYFILE --identifier ID [--team TEAM] [--notarize] PATH\n"
                 "       pinloom-codesign verify [--deep] [--strict] [--notarized] [-R=REQUIREMENT] PATH\n"
                 "       pinloom-codesign info KEY PATH\n";
    return 2;
}

// Fills `key` with the raw bytes of the PEM private key at `path`. False means the file can't be
// opened, holds no readable private key, or holds one that is not Ed25519.
bool readKey(const std::string& path, PrivateKey& key) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    EVP_PKEY* pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!pkey) return false;
    // `length` goes in as the room in `key` and comes back as the bytes written. The type is
    // tested first because other key types have raw forms of the same size: an X25519 key is 32
    // bytes too and would pass the length test alone.
    size_t length = key.size();
    const bool ok = EVP_PKEY_get_base_id(pkey) == EVP_PKEY_ED25519 &&
                    EVP_PKEY_get_raw_private_key(pkey, key.data(), &length) == 1 && length == key.size();
    EVP_PKEY_free(pkey);
    return ok;
}

// Writes the raw key as unencrypted PEM into a new file that only its owner can read or write.
bool writeKey(const std::string& path, const PrivateKey& key) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    // fopen asks for mode 0666, which this mask turns into 0600. The mask belongs to the whole
    // process, so it is put back right after the open.
    const mode_t previous = ::umask(077);
    // With "x" the open fails when the file already exists, so keygen can't overwrite an earlier
    // key.
    FILE* file = std::fopen(path.c_str(), "wx");
    ::umask(previous);
    bool ok = file && PEM_write_PrivateKey(file, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show here and its
    // result counts. The call stands left of `&& ok` so that the file is closed even after a
    // failed write.
    if (file) ok = std::fclose(file) == 0 && ok;
    EVP_PKEY_free(pkey);
    return ok;
}

// Prints one value of "Contents/Info.plist" (never read through a link); 1 when it is absent or of
// another type.
int printInfo(const std::string& key, const std::string& bundle) {
    struct stat info {};
    const std::string path = bundle + "/Contents/Info.plist";
    // lstat describes the last path component itself, so a link there is not a regular file and
    // ends here. The limit is 1048576 bytes; a file of exactly that size is still read.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (1 << 20)) return 1;
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string data = bytes.str();
    plist_t root = nullptr;
    // No result is looked at: `root` starts null and stays null when the bytes can't be parsed,
    // which the next test catches.
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (!root) return 1;
    int status = 1;
    if (plist_get_node_type(root) == PLIST_DICT) {
        // The node belongs to `root`, so it is not freed on its own and must not be used after
        // plist_free.
        plist_t node = plist_dict_get_item(root, key.c_str());
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char* value = nullptr;
            // libplist hands out a copy of the string, which is the caller's to free; std::free
            // also takes the null of a failed read.
            plist_get_string_val(node, &value);
            if (value) {
                std::cout << value << "\n";
                status = 0;
            }
            std::free(value);
        } else if (node && plist_get_node_type(node) == PLIST_BOOLEAN) {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            std::cout << (value ? "true" : "false") << "\n";
            status = 0;
        } else if (node && plist_get_node_type(node) == PLIST_UINT) {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            std::cout << value << "\n";
            status = 0;
        }
    }
    plist_free(root);
    return status;
}

}  // namespace

// The first argument picks the command and each command's branch returns its own exit status.
// Signing and checking report failure by throwing CodeSignError, which the one handler below turns
// into a message and status 1.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string command = args[0];
    try {
        if (command == "keygen") {
            // The count includes the command word itself, so "keygen KEYFILE" makes 2.
            if (args.size() != 2) return usage();
            const PrivateKey key = generatePrivateKey();
            if (!writeKey(args[1], key)) {
                std::cerr << "pinloom-codesign: cannot write " << args[1] << "\n";
                return 1;
            }
            // The public key is printed once the private key is on disk, so a failed write leaves
            // no key on standard output.
            const PublicKey pub = publicKeyOf(key);
            std::cout << hexOf(pub.data(), pub.size()) << "\n";
            return 0;
        }
        if (command == "info") {
            if (args.size() != 3) return usage();
            return printInfo(args[1], args[2]);
        }
        if (command == "sign") {
            std::string keyFile, identifier, team = PINLOOM_TEAM_IDENTIFIER, path;
            bool notarize = false;
            // An option with a value takes the next argument through `++i`. For a lone "sign
            // --key", i + 1 is 2 and so is the size: no value is taken, the leading "-" keeps it
            // from being the path, and the usage text follows. A second path ends there too.
            for (size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "--key" && i + 1 < args.size()) keyFile = args[++i];
                else if (args[i] == "--identifier" && i + 1 < args.size()) identifier = args[++i];
                else if (args[i] == "--team" && i + 1 < args.size()) team = args[++i];
                else if (args[i] == "--notarize") notarize = true;
                else if (path.empty() && !args[i].starts_with("-")) path = args[i];
                else return usage();
            }
            if (keyFile.empty() || identifier.empty() || path.empty()) return usage();
            PrivateKey key{};
            if (!readKey(keyFile, key)) {
                std::cerr << "pinloom-codesign: " << keyFile << " is not an Ed25519 private key\n";
                return 1;
            }
            signBundle(path, identifier, team, key, notarize);
            return 0;
        }
        if (command == "verify") {
            std::optional<Requirement> requirement;
            std::string path;
            bool notarized = false;
            for (size_t i = 1; i < args.size(); ++i) {
                // Nested bundles and strictness are always checked; the options are accepted for the
                // scripts' sake.
                if (args[i] == "--deep" || args[i] == "--strict") continue;
                if (args[i] == "--notarized") notarized = true;
                else if (args[i].starts_with("-R=")) {
                    // `substr(3)` drops "-R=". An unreadable requirement stops the run with 2;
                    // going on without it would check less than the caller asked for.
                    requirement = Requirement::parse(std::string_view(args[i]).substr(3));
                    if (!requirement) {
                        std::cerr << "pinloom-codesign: the requirement cannot be read\n";
                        return 2;
                    }
                } else if (path.empty() && !args[i].starts_with("-")) path = args[i];
                else return usage();
            }
            if (path.empty()) return usage();
            // Without a requirement, no identifier or team is asked for. Both calls throw on
            // refusal, so reaching the `return 0` below means the bundle was accepted.
            if (requirement) {
                verifyBundle(path, *requirement, builtInTrustRoots(), notarized);
            } else {
                verifySignature(path, builtInTrustRoots(), notarized);
            }
            return 0;
        }
    } catch (const CodeSignError& error) {
        std::cerr << "pinloom-codesign: " << error.what() << " (" << error.code() << ")\n";
        return 1;
    }
    // Reached for an unknown command, since each known one has returned by now.
    return usage();
}
