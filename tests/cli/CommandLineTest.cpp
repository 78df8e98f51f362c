#include <cstdio>

#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

struct Case {
    std::vector<std::string> arguments;
    bool valid;
    std::string smtp; // "host port" or empty
    std::string http;
    bool headless;
};

std::string shown(const std::optional<ListenAddress>& address)
{
    return address ? address->host + " " + std::to_string(address->port) : std::string();
}

TEST(CommandLine, ListenAddressesAndHeadless)
{
    const Case cases[] = {
        {{}, true, "", "", false},
        {{"--headless", "--smtp", "127.0.0.1:2525", "--http", "127.0.0.1:8025"},
         true,
         "127.0.0.1 2525",
         "127.0.0.1 8025",
         true},
        {{"--smtp=[::1]:2525"}, true, "::1 2525", "", false},
        {{"--http", "8025"}, true, "", "127.0.0.1 8025", false},
        {{"--http", "0.0.0.0:0"}, true, "", "0.0.0.0 0", false},
        {{"--smtp", "2525"}, false, "", "", false},           // where mail is taken is never guessed
        {{"--smtp", "::1:2525"}, false, "", "", false},       // IPv6 needs brackets
        {{"--smtp", "localhost:2525"}, false, "", "", false}, // addresses, not names
        {{"--http", "127.0.0.1:-1"}, false, "", "", false},
        {{"--http", "127.0.0.1:"}, false, "", "", false},
        {{"--smtp"}, false, "", "", false},
        {{"--headless=yes"}, false, "", "", false},
        {{"--smtp-timeout", "0"}, false, "", "", false},
        {{"--smtp-max-connections", "many"}, false, "", "", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"quellpost"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "(none)");
        std::string error;
        const auto options = parseCommandLine(arguments, error);
        ASSERT_EQ(options.has_value(), c.valid) << error;
        if (!options) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(shown(options->smtp), c.smtp);
        EXPECT_EQ(shown(options->http), c.http);
        EXPECT_EQ(options->headless, c.headless);
    }
}

// Names and origins as the access rules compare them: lower case, IPv6 in brackets.
TEST(CommandLine, HostNamesAndOriginsForTheApi)
{
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> hosts, origins; // empty both: refused when arguments are given
    } cases[] = {
        {{"--http-host", "Dev.Box", "--http-host", "[FD00::1]", "--http-host", "10.0.0.5"},
         {"dev.box", "[fd00::1]", "10.0.0.5"},
         {}},
        {{"--cors", "HTTP://localhost:3000", "--cors", "https://app.test"},
         {},
         {"http://localhost:3000", "https://app.test"}},
        {{"--http-host", "evil.example/x"}, {}, {}},
        {{"--http-host", "-bad"}, {}, {}},
        {{"--cors", "http://app.test/path"}, {}, {}},
        {{"--cors", "*"}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"quellpost"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(arguments[2]);
        std::string error;
        const auto options = parseCommandLine(arguments, error);
        ASSERT_EQ(options.has_value(), !c.hosts.empty() || !c.origins.empty()) << error;
        if (options) {
            EXPECT_EQ(options->httpHosts, c.hosts);
            EXPECT_EQ(options->corsOrigins, c.origins);
        }
    }
}

} // namespace

namespace {

TEST(CommandLine, UsersFileGoesWithTheApi)
{
    std::string error;
    EXPECT_FALSE(parseCommandLine({"quellpost", "--http-auth", "users"}, error));
    EXPECT_NE(error.find("--http"), std::string::npos);
    const auto options = parseCommandLine({"quellpost", "--http", "8025", "--http-auth", "users"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->httpUsersFile, "users");
}

// Failure replies and release: malformed values, and options that need another, end the start.
TEST(CommandLine, ChaosAndRelayOptions)
{
    const std::string credentials = ::testing::TempDir() + "relay-login";
    std::FILE* file = std::fopen(credentials.c_str(), "w");
    std::fputs("app:pass:word\n", file);
    std::fclose(file);
    struct Row {
        std::vector<std::string> arguments;
        std::string relay; // url() of the relay, "-" for a refused command line
    };
    const Row rows[] = {
        {{"--chaos"}, ""},
        {{"--chaos-triggers", "recipient:421:100", "--chaos-seed", "7"}, ""},
        {{"--chaos-triggers", "recipient:42:100"}, "-"},
        {{"--chaos-seed", "x"}, "-"},
        {{"--relay", "smtp://mail.example.com", "--relay-allow", ".*@example\\.com"}, "smtp://mail.example.com:25"},
        {{"--relay", "SMTPS://[::1]:2465/", "--relay-allow", "a@b"}, "smtps://[::1]:2465"},
        {{"--relay", "smtp://10.0.0.1:587", "--relay-allow", "x", "--relay-auth", credentials, "--relay-plain",
          "--relay-timeout", "5", "--relay-insecure"},
         "smtp://10.0.0.1:587"},
        {{"--relay", "smtp://mail.example.com"}, "-"}, // no allow-list, no release
        {{"--relay-allow", "x"}, "-"},
        {{"--relay", "smtp://user:secret@mail.example.com", "--relay-allow", "x"}, "-"}, // never a password here
        {{"--relay", "http://mail.example.com", "--relay-allow", "x"}, "-"},
        {{"--relay", "smtp://mail.example.com:0", "--relay-allow", "x"}, "-"},
        {{"--relay", "smtp://mail.example.com:25/path", "--relay-allow", "x"}, "-"},
        {{"--relay", "smtp://::1:25", "--relay-allow", "x"}, "-"},
        {{"--relay", "smtp://[::1]:", "--relay-allow", "x"}, "-"},
        {{"--relay", "smtp://mail.example.com", "--relay-allow", "("}, "-"},
        {{"--relay", "smtps://mail.example.com", "--relay-allow", "x", "--relay-plain"}, "-"},
        {{"--relay", "smtp://mail.example.com", "--relay-allow", "x", "--relay-auth", "/nonexistent"}, "-"},
    };
    for (const Row& c : rows) {
        std::vector<std::string> arguments{"quellpost"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(arguments[1] + " " + (arguments.size() > 2 ? arguments[2] : ""));
        std::string error;
        const auto options = parseCommandLine(arguments, error);
        ASSERT_EQ(options.has_value(), c.relay != "-") << error;
        if (!options)
            continue;
        EXPECT_EQ(options->relay ? options->relay->url() : "", c.relay);
        EXPECT_TRUE(options->chaos || options->relay);
    }
    std::string error;
    const auto options = parseCommandLine({"quellpost", "--relay", "smtp://10.0.0.1", "--relay-allow",
                                           ".*@example\\.com", "--relay-auth", credentials, "--relay-plain"},
                                          error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->relay->user, "app");
    EXPECT_EQ(options->relay->password, "pass:word");
    EXPECT_EQ(options->relay->security, RelaySettings::Security::Plain);
    EXPECT_TRUE(options->relayAllow->allows("Ann@Example.com"));
    EXPECT_FALSE(options->relayAllow->allows("ann@example.com.evil.net"));
    EXPECT_FALSE(options->relayAllow->allows("ann@examplexcom"));
}

} // namespace
