// The embedded asset table: the stub page stored as Brotli, expanded on get.
#include "context/asset_table.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened records a failure with its path but does not stop the test; the
// caller then gets an empty string. Binary mode keeps the bytes as stored.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Stream decoding, as a second opinion on the stored bytes.
std::optional<std::string> brotli_expand(std::span<const std::uint8_t> stored) {
    // Null allocator arguments select the library's default allocation.
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    const std::uint8_t* next_in = stored.data();
    std::size_t available_in = stored.size();
    BrotliDecoderResult result;
    do {
        // Output arrives in pieces of at most 64 bytes, so a longer page takes several rounds; the
        // decoder advances next_in and available_in itself between them.
        std::uint8_t chunk[64];
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder lowers available_out by what it wrote: with 20 left, 64 - 20 = 44 bytes are
        // appended.
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Released before the result is judged, so both returns below leave no decoder state behind.
    BrotliDecoderDestroyInstance(state);
    // Truncated input ends the loop asking for more input, which is not success; bytes after the
    // end of the stream leave available_in above zero. Both give nullopt.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return std::nullopt;
    return out;
}

TEST(AssetTable, GetExpandsTheWholeStubPage) {
    auto table = corvane::context::make_asset_table();
    table->setup();
    auto page = table->get("/index.html");
    ASSERT_TRUE(page.has_value());
    const std::string text = as_text(*page);
    // The expected text is read from the source tree at run time, so the test fails when the
    // embedded copy and that file differ.
    EXPECT_EQ(text, read_text(std::string(CORVANE_SOURCE_DIR) + "/dist-stub/index.html"));
    EXPECT_TRUE(text.starts_with("<!DOCTYPE html>\n<!--")) << text;
    EXPECT_NE(text.find("-->\n<html><body></body></html>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("<script"), std::string::npos);
    EXPECT_EQ(text.find("<style"), std::string::npos);

    // Each get is a fresh buffer of the caller's.
    auto again = table->get("/index.html");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *page);
    // Both buffers are still alive here, so different addresses prove separate storage.
    EXPECT_NE(again->data(), page->data());
}

TEST(AssetTable, OtherKeysGiveNothing) {
    auto table = corvane::context::make_asset_table();
    // Near misses of the one stored key: case, a missing or trailing slash, a shortened name and a
    // query each make it a different key.
    for (const char* key : {"/", "", "/favicon.ico", "index.html", "/INDEX.HTML", "/index.html/",
                            "/index.htm", "/index.html?x=1"})
        EXPECT_FALSE(table->get(key).has_value()) << key;
}

TEST(AssetTable, IteratesOnePairWithTheCompressedBytes) {
    auto table = corvane::context::make_asset_table();
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seen;
    table->for_each([&](std::string_view key, std::span<const std::uint8_t> stored) {
        // Key and bytes are copied so that they can be examined after the callback has returned.
        seen.emplace_back(std::string(key), std::vector<std::uint8_t>(stored.begin(), stored.end()));
    });
    // Fatal on mismatch, because the lines below index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "/index.html");
    const std::vector<std::uint8_t>& stored = seen[0].second;
    auto expanded = brotli_expand(stored);
    ASSERT_TRUE(expanded.has_value()) << "the stored bytes are not a Brotli stream";
    EXPECT_EQ(*expanded, as_text(*table->get("/index.html")));
    // Guards against a stream that decodes correctly but saves no space.
    EXPECT_LT(stored.size(), expanded->size());
}

TEST(AssetTable, RecordsNoCspHashes) {
    auto table = corvane::context::make_asset_table();
    // One key that is stored and one that is not; both must give empty lists.
    for (const char* key : {"/index.html", "/other.html"}) {
        framework::CspHashes hashes = table->csp_hashes(key);
        EXPECT_TRUE(hashes.global.empty()) << key;
        EXPECT_TRUE(hashes.page.empty()) << key;
    }
}

}  // namespace
