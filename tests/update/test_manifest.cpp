// Manifest tokens, their field checks, the codec and the version order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loopback.hpp"
#include "updater/b64url.hpp"
#include "updater/manifest.hpp"
#include "updater/manifest_internal.hpp"
#include "util/text.hpp"

using namespace kv::updater;
using nlohmann::ordered_json;

namespace {

// Checks the way of an update token from JSON text to a Manifest, along with the text codec, the
// version order and the download address. A test starts from good_body, changes something in it,
// signs the result with token_of and expects open_manifest to return a manifest or nothing. The
// field rules skip the signing and hand the JSON straight to as_manifest, so a refusal there comes
// from the field alone. Tests that sign share the two keys held by keys(): a signs, and b plays
// the key that does not match.
const std::string SHA(64, 'a');

// Leaves out notes, force and setup, so it also shows which fields are optional.
ordered_json good_body() {
    return ordered_json{{"v", 1},           {"product", "kor-vane"}, {"version", "1.1.0"}, {"date", "2026-12-26"},
                        {"file", "v.zip"},  {"size", 1000},          {"sha256", SHA}};
}

// A token over an arbitrary body text, signed with key.
std::string token_of(const std::string& body, const SigningKey& key) {
    // The signature covers the prefix and the encoded body, not the raw JSON, so it has to be made
    // from this exact text before the last part is added.
    std::string head = "KVUP1." + kv::b64url::encode(body);
    return head + "." + kv::b64url::encode(key.sign(head));
}

struct Keys {
    SigningKey a = SigningKey::generate();
    SigningKey b = SigningKey::generate();
};
Keys& keys() {
    // Made on first use and then kept for the whole run, so a token signed in one place still
    // matches the public key asked for later.
    static Keys k;
    return k;
}

}  // namespace

TEST(B64url, RoundTripsAndRefusesBadText) {
    // Lengths 0 to 4 cover every remainder modulo 3. The last string needs its explicit length,
    // because its third byte is zero and would otherwise end it after two bytes.
    for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\xff\xfe\x00\x01", 4)})
        EXPECT_EQ(kv::b64url::decode(kv::b64url::encode(s)), s);
    // The 16 bits split into 62, 63 and 60 (the last four bits filled up with zeros), which give
    // "-", "_" and "8". No padding is written.
    EXPECT_EQ(kv::b64url::encode("\xfb\xff"), "-_8");
    // The decoder is wider than the encoder: it also takes the standard alphabet's "+" and "/",
    // and padding.
    EXPECT_EQ(kv::b64url::decode("+/8"), "\xfb\xff");
    EXPECT_EQ(kv::b64url::decode("Zm8="), "fo");
    // A single leftover character, as in "a" or "abcde", holds 6 bits and cannot make a byte. The
    // others have padding in the middle or in excess, a non-ASCII letter, or a space.
    for (const char* bad : {"a", "abcde", "Zm=8", "Zm\xc3\xa9", "Zm 8", "Z==="})
        EXPECT_THROW(kv::b64url::decode(bad), kv::ValueError) << bad;
}

TEST(Manifest, SignedTokenReadsBackEqual) {
    // The size is the largest one accepted, and the notes hold a newline, a tab, quotes and a
    // backslash to exercise the escaping.
    Manifest m{"1.10.0", "2026-12-26", "Velqor-1.10.0.zip", 838860800, SHA, "修正：\n- 气泡\t\"编号\"\\", false,
               Asset{"setup.exe", 5, std::string(64, '0')}};
    std::string tok = sign_manifest(m, keys().a);
    auto back = open_manifest(tok + "\r\n", {keys().a.public_b64()});
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    // the body is exact bytes: one line, ", " and ": ", non-ASCII as itself
    std::string body = kv::b64url::decode(kv::text::split(tok, ".")[1]);
    EXPECT_EQ(body.substr(0, 60), R"({"v": 1, "product": "kor-vane", "version": "1.10.0", "date":)");
    // In a raw string \n is a backslash and an n, so this looks for the escaped form. It also pins
    // the order notes, force, setup.
    EXPECT_NE(body.find(R"("notes": "修正：\n- 气泡\t\"编号\"\\", "force": false, "setup": {"file")"),
              std::string::npos);
}

TEST(Manifest, TokenFramingAndKeys) {
    const SigningKey& a = keys().a;
    const SigningKey& b = keys().b;
    // dump() writes no spaces after separators, unlike sign_manifest, so the reader must accept a
    // body in another layout.
    std::string tok = token_of(good_body().dump(), a);
    // The wrong key stands first, so the token opens only if the search goes on after a failed
    // check.
    std::vector<std::string> both = {b.public_b64(), a.public_b64()};
    EXPECT_TRUE(open_manifest(tok, both));
    EXPECT_TRUE(open_manifest(" \t" + tok + "\n", both));
    EXPECT_FALSE(open_manifest(tok, {}));
    EXPECT_FALSE(open_manifest(tok, {b.public_b64()}));
    EXPECT_FALSE(open_manifest(tok, {"not base64!", "QUJD"}));
    EXPECT_TRUE(open_manifest(tok, {"QUJD", a.public_b64()}));  // a 3-byte key is passed over
    EXPECT_FALSE(open_manifest("\xEF\xBB\xBF" + tok, both));
    EXPECT_FALSE(open_manifest("x" + tok, both));
    EXPECT_FALSE(open_manifest(tok + ".x", both));
    // substr(5) keeps the dot and the rest, so just the case of the prefix differs.
    EXPECT_FALSE(open_manifest("kvup1" + tok.substr(5), both));
    // a character changed inside the signature, or inside the body
    std::string sig_bad = tok;
    // An "A" becomes "B" and anything else becomes "A", so the character really changes yet stays
    // in the alphabet.
    sig_bad[sig_bad.size() - 5] = sig_bad[sig_bad.size() - 5] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open_manifest(sig_bad, both));
    std::string body_bad = tok;
    // The prefix and its dot take indexes 0 to 5, so index 8 is the third character of the encoded
    // body.
    body_bad[8] = body_bad[8] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open_manifest(body_bad, both));
    // the first key that verifies decides, even when the content is refused
    ordered_json d = good_body();
    d["product"] = "other";
    EXPECT_FALSE(open_manifest(token_of(d.dump(), a), both));
}

TEST(Manifest, SignedButNotAManifest) {
    const SigningKey& a = keys().a;
    std::string deep(100, '[');
    // Each body is properly signed, so the refusal comes from reading it: invalid UTF-8, no JSON,
    // an array, brackets never closed, and a number too large for a double.
    for (std::string body : {std::string("\xff\xfe"), std::string("not json"), std::string("[1, 2]"), deep,
                             std::string("{\"v\": 1e999}")})
        EXPECT_FALSE(open_manifest(token_of(body, a), {a.public_b64()})) << body.substr(0, 20);
}

TEST(Manifest, FieldRules) {
    struct Case {
        const char* key;
        ordered_json value;  // null with `remove` drops the key
        bool remove;
        bool ok;
    };
    // Numbers are not judged alike: v accepts 1.0 and true, while size accepts true as 1 but
    // refuses 100.0. A date is checked for shape, so month 13 passes. A file name may have 124
    // characters with its ending: 120 + 4 passes, 121 + 4 does not. An unknown key is ignored,
    // also inside setup, but an optional field set to null is refused.
    const std::vector<Case> cases = {
        {"v", 1.0, false, true},          {"v", true, false, true},        {"v", "1", false, false},
        {"v", 2, false, false},           {"v", nullptr, true, false},     {"product", "Kor-vane", false, false},
        {"version", "1.2", false, false}, {"version", "1.2.3.4", false, false},
        {"version", "v1.2.3", false, false}, {"version", "١.٢.٣", false, true},
        {"date", "2026-13-45", false, true}, {"date", "26-12-26", false, false},
        {"file", std::string(120, 'a') + ".zip", false, true},
        {"file", std::string(121, 'a') + ".zip", false, false},
        {"file", "a b.zip", false, false}, {"file", "a/b.zip", false, false}, {"file", "a.ZIP", false, false},
        {"file", ".zip", false, false},    {"file", "é.zip", false, false},
        {"size", 838860800, false, true},  {"size", 838860801, false, false}, {"size", 0, false, false},
        {"size", -5, false, false},        {"size", 100.0, false, false},     {"size", true, false, true},
        {"size", false, false, false},     {"size", "10", false, false},
        {"sha256", std::string(63, 'a') + "A", false, false}, {"sha256", std::string(63, 'a'), false, false},
        {"notes", std::string(2000, 'x'), false, true},
        {"notes", std::string(2001, 'x'), false, false}, {"notes", nullptr, false, false},
        {"force", 1, false, false},        {"force", false, false, true},
        {"setup", nullptr, false, false},  {"setup", ordered_json{{"file", "s.zip"}, {"size", 1}, {"sha256", SHA}}, false, false},
        {"setup", ordered_json{{"file", "s.exe"}, {"size", 1}, {"sha256", SHA}, {"x", 1}}, false, true},
        {"setup", ordered_json{{"file", "s.exe"}, {"size", 1}}, false, false},
        {"extra", ordered_json{{"a", 1}}, false, true},
    };
    for (const Case& c : cases) {
        // A fresh body for each case keeps one change from leaking into the next.
        ordered_json d = good_body();
        if (c.remove) d.erase(c.key);
        else d[c.key] = c.value;
        EXPECT_EQ(kv::updater::detail::as_manifest(d).has_value(), c.ok) << c.key << " = " << c.value.dump();
    }
    auto m = kv::updater::detail::as_manifest(good_body());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->notes, "");
    // A missing force counts as true, so a manifest has to say false to be optional.
    EXPECT_TRUE(m->force);
    EXPECT_FALSE(m->setup);
    ordered_json d = good_body();
    d["size"] = true;
    EXPECT_EQ(kv::updater::detail::as_manifest(d)->size, 1);
    EXPECT_FALSE(kv::updater::detail::as_manifest(ordered_json::array()));
}

TEST(Version, OrderAsUnboundedIntegers) {
    struct Case {
        const char* a;
        const char* b;
        int cmp;
    };
    // The long numbers do not fit in 64 bits, so the parts cannot be held as plain integers.
    // Leading zeros do not count, other scripts' digits have their usual values, and a version
    // that is the beginning of a longer one sorts before it: 1.2 is below 1.2.0.
    for (Case c : {Case{"1.10.0", "1.9.9", 1}, Case{"1.2.3", "1.02.3", 0}, Case{"1.2", "1.2.0", -1},
                   Case{"99999999999999999999999.0.0", "99999999999999999999998.9.9", 1},
                   Case{"١.٢.٣", "1.2.3", 0}, Case{"0.0.10", "0.0.9", 1}}) {
        EXPECT_EQ(compare(version_tuple(c.a), version_tuple(c.b)), c.cmp) << c.a << " " << c.b;
        // Equal versions are not newer, so 1.2.3 is no update for 1.02.3.
        EXPECT_EQ(newer(c.a, c.b), c.cmp > 0);
    }
    for (const char* bad : {"1..2", "1.a.2", "", "1.2."}) EXPECT_THROW(version_tuple(bad), kv::ValueError) << bad;
}

TEST(Source, FileUrlReplacesEveryPlaceholder) {
    Source s{"x", "m", "https://h/{version}/d/{version}/"};
    Manifest m;
    m.version = "1.2.3";
    m.file = "p.zip";
    EXPECT_EQ(s.file_url(m), "https://h/1.2.3/d/1.2.3/p.zip");
}

TEST(Manifest, BuiltInKeyIsWellFormed) {
    // Stops here on an empty list, since the loop below would then pass without checking a key.
    ASSERT_FALSE(UPDATE_KEYS().empty());
    for (const std::string& k : UPDATE_KEYS()) {
        // 32 bytes take 43 characters, and one "=" fills them up to 44, so the keys are stored
        // with padding.
        EXPECT_EQ(k.size(), 44u);
        EXPECT_EQ(kv::b64url::decode(k).size(), 32u);
    }
}
