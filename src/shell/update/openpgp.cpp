// OpenPGP-signed kinds (".appimage", ".deb"): the signature the format embeds
// is checked with gpgv against the publisher's key alone, in a scratch home
// so that no keyring of the user's takes part.
#include "shell/update/verify.h"

#include "shell/process.h"
#include "shell/update/verify_support.h"
#include "shell/update/write_all.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvane::shell::update {
namespace {

// A read-only file opened without following a symbolic link.
class InputFile {
public:
    static base::ErrorOr<InputFile> open(const std::filesystem::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return base::Error::from_errno(errno);
        return InputFile(fd);
    }
    InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile() {
        if (fd_ >= 0)
            close(fd_);
    }

    base::ErrorOr<std::uint64_t> size() const {
        off_t end = lseek(fd_, 0, SEEK_END);
        if (end < 0)
            return base::Error::from_errno(errno);
        return static_cast<std::uint64_t>(end);
    }
    // Exactly `length` bytes at `offset`; false when the file is shorter.
    base::ErrorOr<bool> read_at(std::uint64_t offset, void* buffer, std::size_t length) const {
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            ssize_t n = pread(fd_, out, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return base::Error::from_errno(errno);
            if (n == 0)
                return false;
            out += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    explicit InputFile(int fd) : fd_(fd) {}
    int fd_;
};

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Streams byte ranges of a file to `sink` in 1 MiB blocks; bytes inside a
// `zeroed` range are passed as zeros.
template <typename Sink>
base::ErrorOr<void> stream_ranges(const InputFile& file, std::span<const ByteRange> ranges,
                                  std::span<const ByteRange> zeroed, Sink&& sink) {
    std::vector<char> buffer(1 << 20);
    for (const auto& range : ranges) {
        std::uint64_t at = range.offset;
        std::uint64_t end = range.offset + range.size;
        while (at < end) {
            std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
            if (!TRY(file.read_at(at, buffer.data(), length)))
                return verify_failure(kSignatureInvalid);
            for (const auto& zero : zeroed) {
                std::uint64_t from = std::max(at, zero.offset);
                std::uint64_t to = std::min(at + length, zero.offset + zero.size);
                if (from < to)
                    std::memset(buffer.data() + (from - at), 0, static_cast<std::size_t>(to - from));
            }
            TRY(sink(std::string_view(buffer.data(), length)));
            at += length;
        }
    }
    return {};
}

base::ErrorOr<void> check_tools(const VerifierSettings& settings) {
    if (settings.publisher_key.empty())
        return base::Error::from_string(
            "installer signature cannot be checked: this build has no publisher key");
    if (settings.gpgv.empty())
        return base::Error::from_string(
            "installer signature cannot be checked: this build has no OpenPGP verifier");
    return {};
}

// gpgv with the publisher's key as its only keyring. A good signature shows as
// VALIDSIG on the status channel; ERRSIG with NO_PUBKEY means another key.
base::ErrorOr<void> run_gpgv(const ScratchFolder& scratch, const std::filesystem::path& signature,
                             const std::filesystem::path& data, const VerifierSettings& settings) {
    auto keyring = TRY(scratch.write("publisher.gpg", settings.publisher_key));
    std::vector<std::string> argv{std::string(settings.gpgv),
                                  "--homedir",
                                  scratch.path().string(),
                                  "--keyring",
                                  keyring.string(),
                                  "--status-fd",
                                  "1",
                                  signature.string(),
                                  data.string()};
    auto completed = TRY(run_and_wait(argv, ChildOutput::Capture));
    const std::string& status = completed.standard_output;
    if (completed.exit.success() && status.find("[GNUPG:] VALIDSIG ") != std::string::npos)
        return {};
    if (status.find("[GNUPG:] NO_PUBKEY ") != std::string::npos)
        return verify_failure(kNotThePublisher);
    if (status.find("[GNUPG:] NODATA ") != std::string::npos)
        return verify_failure(kSignatureMissing);
    return verify_failure(kSignatureInvalid);
}

// ---- AppImage, type 2 ----
//
// The AppImage format, type 2 (its reference documentation, "Signing"): the
// runtime ELF carries two sections, ".sha256_sig" holding an ASCII-armoured
// detached OpenPGP signature (NUL-padded) and ".sig_key" the signer's public
// key. What is
// signed is the SHA-256 digest, as 64 lower-case hex digits, of the whole file
// read from offset 0 to its end with the bytes of both sections
// [sh_offset, sh_offset + sh_size) taken as zeros. The embedded key is never
// trusted: only the publisher's key decides.

std::uint64_t little_endian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

struct ElfSections {
    std::optional<ByteRange> signature;
    std::optional<ByteRange> key;
};

base::ErrorOr<ElfSections> find_signature_sections(const InputFile& file, std::uint64_t file_size) {
    unsigned char header[64] = {};
    if (!TRY(file.read_at(0, header, 52)) ||
        std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        header[5] != 1)
        return verify_failure(kSignatureMissing);
    const bool wide = header[4] == 2;
    if (!wide && header[4] != 1)
        return verify_failure(kSignatureMissing);
    if (wide && !TRY(file.read_at(0, header, 64)))
        return verify_failure(kSignatureMissing);
    const std::uint64_t table = wide ? little_endian(header + 0x28, 8) : little_endian(header + 0x20, 4);
    const std::uint64_t entry_size = little_endian(header + (wide ? 0x3A : 0x2E), 2);
    const std::uint64_t count = little_endian(header + (wide ? 0x3C : 0x30), 2);
    const std::uint64_t names_index = little_endian(header + (wide ? 0x3E : 0x32), 2);
    const std::uint64_t minimum_entry = wide ? 64 : 40;
    if (entry_size < minimum_entry || names_index >= count || table > file_size ||
        count * entry_size > file_size - table)
        return verify_failure(kSignatureMissing);

    struct Section {
        std::uint32_t name = 0;
        ByteRange range;
    };
    std::vector<Section> sections(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char entry[64];
        if (!TRY(file.read_at(table + i * entry_size, entry, minimum_entry)))
            return verify_failure(kSignatureMissing);
        sections[i].name = static_cast<std::uint32_t>(little_endian(entry, 4));
        sections[i].range.offset = wide ? little_endian(entry + 0x18, 8) : little_endian(entry + 0x10, 4);
        sections[i].range.size = wide ? little_endian(entry + 0x20, 8) : little_endian(entry + 0x14, 4);
    }
    const ByteRange names = sections[names_index].range;
    if (names.offset > file_size || names.size > file_size - names.offset || names.size > (1u << 20))
        return verify_failure(kSignatureMissing);
    std::string name_table(names.size, '\0');
    if (!TRY(file.read_at(names.offset, name_table.data(), name_table.size())))
        return verify_failure(kSignatureMissing);

    ElfSections found;
    for (const auto& section : sections) {
        if (section.name >= name_table.size())
            continue;
        std::string_view name(name_table.c_str() + section.name);
        const bool inside =
            section.range.offset <= file_size && section.range.size <= file_size - section.range.offset;
        if (name == ".sha256_sig" && inside)
            found.signature = section.range;
        else if (name == ".sig_key" && inside)
            found.key = section.range;
    }
    return found;
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// ---- Debian package, debsigs "origin" signature ----
//
// deb(5) is an ar(5) archive: "!<arch>\n", then per member a 60-byte header
// (name 16, mtime 12, uid 6, gid 6, mode 8, size 10 in decimal, "`\n") and its
// data, padded to an even offset. debsigs(1) adds the member "_gpgorigin",
// a detached OpenPGP signature over the data of the members "debian-binary",
// "control.tar*" and "data.tar*", concatenated in that order (as
// debsig-verify(1) checks it).

struct ArMember {
    std::string name;
    ByteRange data;
};

base::ErrorOr<std::vector<ArMember>> read_ar_members(const InputFile& file, std::uint64_t file_size) {
    char magic[8];
    if (file_size < 8 || !TRY(file.read_at(0, magic, 8)) || std::memcmp(magic, "!<arch>\n", 8) != 0)
        return verify_failure(kSignatureMissing);
    std::vector<ArMember> members;
    std::uint64_t at = 8;
    while (at < file_size) {
        char header[60];
        if (file_size - at < 60 || !TRY(file.read_at(at, header, 60)) || header[58] != '`' ||
            header[59] != '\n')
            return verify_failure(kSignatureInvalid);
        std::string_view name(header, 16);
        name = name.substr(0, name.find_last_not_of(' ') + 1);
        if (name.ends_with('/'))  // GNU ar's name terminator
            name.remove_suffix(1);
        std::string_view size_text(header + 48, 10);
        size_text = size_text.substr(0, size_text.find(' '));
        std::uint64_t size = 0;
        auto parsed = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
        if (size_text.empty() || parsed.ec != std::errc() ||
            parsed.ptr != size_text.data() + size_text.size())
            return verify_failure(kSignatureInvalid);
        at += 60;
        if (size > file_size - at)
            return verify_failure(kSignatureInvalid);
        members.push_back({std::string(name), {at, size}});
        at += size + (size & 1);
    }
    return members;
}

}  // namespace

base::ErrorOr<void> verify_appimage(const std::filesystem::path& installer,
                                    const VerifierSettings& settings) {
    TRY(check_tools(settings));
    auto file = TRY(InputFile::open(installer));
    const std::uint64_t size = TRY(file.size());
    ElfSections sections = TRY(find_signature_sections(file, size));
    if (!sections.signature || !sections.key)
        return verify_failure(kSignatureMissing);

    std::string signature(sections.signature->size, '\0');
    if (!TRY(file.read_at(sections.signature->offset, signature.data(), signature.size())))
        return verify_failure(kSignatureMissing);
    signature.resize(std::strlen(signature.c_str()));
    if (signature.empty())
        return verify_failure(kSignatureMissing);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || !EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr))
        return base::Error::from_string("out of memory");
    const ByteRange whole{0, size};
    const ByteRange zeroed[] = {*sections.signature, *sections.key};
    TRY(stream_ranges(file, std::span(&whole, 1), zeroed, [&](std::string_view block) -> base::ErrorOr<void> {
        EVP_DigestUpdate(digest.get(), block.data(), block.size());
        return {};
    }));
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(digest.get(), value, &length);

    auto scratch = TRY(ScratchFolder::create());
    auto signature_file = TRY(scratch.write("appimage.sig", signature));
    auto digest_file = TRY(scratch.write("appimage.digest", hex(value, length)));
    return run_gpgv(scratch, signature_file, digest_file, settings);
}

base::ErrorOr<void> verify_deb(const std::filesystem::path& installer, const VerifierSettings& settings) {
    TRY(check_tools(settings));
    auto file = TRY(InputFile::open(installer));
    const std::uint64_t size = TRY(file.size());
    auto members = TRY(read_ar_members(file, size));

    const ArMember* origin = nullptr;
    int origins = 0;
    for (const auto& member : members) {
        if (member.name == "_gpgorigin") {
            origin = &member;
            ++origins;
        }
    }
    if (origins == 0)
        return verify_failure(kSignatureMissing);
    if (origins > 1)
        return verify_failure(kSignatureInvalid);
    if (members.size() < 3 || members[0].name != "debian-binary" ||
        !members[1].name.starts_with("control.tar") || !members[2].name.starts_with("data.tar"))
        return verify_failure(kSignatureInvalid);

    auto scratch = TRY(ScratchFolder::create());
    std::string signature(origin->data.size, '\0');
    if (!TRY(file.read_at(origin->data.offset, signature.data(), signature.size())))
        return verify_failure(kSignatureInvalid);
    auto signature_file = TRY(scratch.write("deb.sig", signature));

    // The signed bytes, copied into the scratch folder for gpgv.
    const std::filesystem::path data_file = scratch.path() / "deb.signed";
    int out = open(data_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return base::Error::from_errno(errno);
    const ByteRange signed_ranges[] = {members[0].data, members[1].data, members[2].data};
    auto copied =
        stream_ranges(file, signed_ranges, {}, [&](std::string_view block) { return write_all(out, block); });
    if (close(out) != 0 && !copied.is_error())
        copied = base::Error::from_errno(errno);
    TRY(copied);
    return run_gpgv(scratch, signature_file, data_file, settings);
}

}  // namespace corvane::shell::update
