#include "config/address_field.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvo {
namespace {

const std::string label = "Navidrome 地址";
const std::string notHttp = label + "填写有误，需要以 http:// 或 https:// 开头的完整地址。";
const std::string userInfo = label + "里不要带账号密码。";

struct AddressCase {
    std::string input;
    std::string stored;  // empty with an error
    std::string error;
};

TEST(CheckAddressField, AcceptsHttpAddressesAsTypedAndRejectsTheRest) {
    const AddressCase cases[] = {
        {"", "", ""},
        {" \t\xE3\x80\x80", "", ""},
        {"http://nas:4533", "http://nas:4533", ""},
        {"  HTTPS://Nas.Local:4533/music/ \n", "HTTPS://Nas.Local:4533/music/", ""},
        {"http://[::1]:8080", "http://[::1]:8080", ""},
        {"https://api.example.com/v1/chat/completions?x=1#f", "https://api.example.com/v1/chat/completions?x=1#f", ""},
        {"nas:4533", "", notHttp},
        {"192.168.1.10:4533", "", notHttp},
        {"ftp://nas", "", notHttp},
        {"http://", "", notHttp},
        {"http:///path", "", notHttp},
        {"http:nas", "", notHttp},
        {"/relative/path", "", notHttp},
        {"http://nas name", "", notHttp},
        {"http://user:pass@nas:4533", "", userInfo},
        {"http://user@nas", "", userInfo},
        {"https://@nas", "", userInfo},
    };
    for (const AddressCase& c : cases) {
        const auto got = checkAddressField(c.input, label);
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << c.input << ": " << got.error().message();
            EXPECT_EQ(*got, c.stored) << c.input;
        } else {
            ASSERT_FALSE(got.ok()) << c.input;
            EXPECT_EQ(got.error().message(), c.error) << c.input;
        }
    }
}

TEST(CheckAddressField, ClampsBeforeChecking) {
    // A long path is cut to 300 bytes, then still checked as an address.
    const std::string longUrl = "http://nas/" + std::string(400, 'a');
    const auto got = checkAddressField(longUrl, label);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), 300u);
    EXPECT_EQ(*got, longUrl.substr(0, 300));
}

}  // namespace
}  // namespace melvo
