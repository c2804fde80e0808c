// Drives platform pages from the test: each page of the stand-in polls for
// numbered scripts under "/__job/NAME/N", runs them in order and reports each
// outcome under "NAME#N". NAME is the page's "drv" query value ("main" when
// absent), so one served page can stand for every window of a test.
//
// Trust: the scripts are the test's own; the pages run them with eval.
#pragma once

#include "program_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::e2e {

// The outcome of one script: the value its promise resolved with, or the
// rejection as text (a command's error string as it is).
struct Outcome {
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

class PageDriver {
public:
    explicit PageDriver(PlatformStub& platform) : platform_(platform) {}

    // The HTML of a page that runs the driver (and reports its href and
    // __CV_PANEL_URL under "NAME:href" and "NAME:panel_url").
    static std::string page_html();

    // Runs `body`, the body of an async function, in page `name` and waits
    // for its outcome. Script helpers in the page: invoke(cmd, args) and
    // until(async () => cond, ms) which resolves once cond is truthy.
    base::ErrorOr<Outcome> run(const std::string& name, std::string_view body,
                               std::chrono::milliseconds limit = kDefaultWait);
    // Hands `body` to page `name` without waiting for an outcome, for a
    // script that ends its own page.
    void start(const std::string& name, std::string_view body);

private:
    PlatformStub& platform_;
    std::map<std::string, int> next_job_;
};

// One program on the built-in start address whose main page runs the driver,
// with the shared sign-in off so that no credential store is involved.
class CommandsTest : public ::testing::Test {
protected:
    static constexpr std::string_view kPanelPath = "/app/analytics";

    void SetUp() override;
    void TearDown() override;
    // What the program is started with; a test may add to it.
    virtual ProgramOptions program_options();

    // Fails the test (and gives a printable outcome) when the run itself failed.
    Outcome run(const std::string& page, std::string_view body);
    Outcome invoke(const std::string& page, std::string_view command,
                   const nlohmann::json& args = nlohmann::json::object());
    // The labels of the program's windows, asked through the main page.
    std::vector<std::string> window_labels();

    std::unique_ptr<PlatformStub> platform_;
    std::unique_ptr<PageDriver> driver_;
    std::unique_ptr<Program> program_;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

}  // namespace corvane::e2e
