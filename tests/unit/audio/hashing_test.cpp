/*
 * Checks that hash_file returns the lowercase hex SHA-256 digest of a file's bytes, and that it
 * throws OSError carrying the reason when a path cannot be read. Small files are compared with
 * fixed digests. Files around CHUNK_SIZE are compared with a one-shot OpenSSL digest of the same
 * bytes. A missing file, a directory and a FIFO are checked against the reason text in the
 * exception.
 */
#include "scanners/hashing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <openssl/evp.h>

#include <string>

#include "core/errors.hpp"
#include "support/files.hpp"

namespace corvalane::scanners {
namespace {

using testsupport::TempDir;
using testsupport::write_file;

// Reference digest: EVP_Digest hashes the whole buffer in one call, so the result does not depend
// on how hash_file splits its reads. Each byte becomes two hex digits, high nibble first, so a
// byte 0xba yields "ba".
std::string one_shot_sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

TEST(HashFile, KnownDigests) {
    TempDir dir;
    write_file(dir.file("abc"), "abc");
    write_file(dir.file("empty"), "");
    EXPECT_EQ(hash_file(dir.file("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hash_file(dir.file("empty")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashFile, FilesSpanningSeveralChunks) {
    TempDir dir;
    // Sizes around the chunk boundary, with content that differs per position.
    for (size_t size : {CHUNK_SIZE - 1, CHUNK_SIZE, CHUNK_SIZE + 1, 2 * CHUNK_SIZE + 12345}) {
        std::string data(size, '\0');
        // Every byte depends on its index, so a chunk read twice, skipped or taken out of order
        // changes the digest and the comparison fails.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
        write_file(dir.file("big"), data);
        EXPECT_EQ(hash_file(dir.file("big")), one_shot_sha256(data)) << size;
    }
}

TEST(HashFile, UnreadablePathsRaiseOSErrorWithReason) {
    TempDir dir;
    auto message_of = [](const std::string& path) -> std::string {
        try {
            hash_file(path);
        } catch (const OSError& e) {
            return e.what();
        }
        // Reached only when hash_file returns normally; this text contains none of the reasons
        // searched for, so the expectation fails.
        return "no error";
    };
    EXPECT_NE(message_of(dir.file("missing.wav")).find("No such file or directory"), std::string::npos);
    // dir.path is the temporary directory itself, which exists but cannot be hashed.
    EXPECT_NE(message_of(dir.path.string()).find("Is a directory"), std::string::npos);
    // A FIFO with no writer would block a reader forever; it is refused at once.
    std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(message_of(fifo).find("Invalid argument"), std::string::npos);
}

}  // namespace
}  // namespace corvalane::scanners
