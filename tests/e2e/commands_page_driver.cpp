/*
 * Carries scripts from a test into pages of the running program and brings their outcomes back
 * through the platform stub. The driver numbers and serves each script, then matches the page's
 * report by that number; the fixture's command helpers all go through its run. The stub must serve
 * the driver page before the program starts and must outlive the driver, which only holds a
 * reference to it.
 */
#include "commands_page_driver.h"

#include <algorithm>
#include <iostream>

namespace corvane::e2e {

std::string PageDriver::page_html() {
    return PlatformStub::page(R"js(
(() => {
  const name = new URLSearchParams(location.search).get('drv') || 'main';
)js" + std::string(PlatformStub::page_driver_script()) +
                              R"js(
  __cvReport({[name + ':href']: location.href,
              [name + ':panel_url']: window.__CV_PANEL_URL === undefined ? null : window.__CV_PANEL_URL});
  runJobs(name);
})();
)js");
}

base::ErrorOr<Outcome> PageDriver::run(const std::string& name, std::string_view body,
                                       std::chrono::milliseconds limit) {
    // Numbers start at 0 for each page name and are shared with start(): after one
    // start("closing"), the next run there waits for "closing#1". A run that times out has still
    // used its number, so its late report cannot pass for a later outcome.
    int n = next_job_[name]++;
    std::string key = name + "#" + std::to_string(n);
    platform_.serve("/__job/" + name + "/" + std::to_string(n), std::string(body));
    auto report = TRY(platform_.wait_for_report(key, limit));
    Outcome outcome;
    outcome.ok = report.value("ok", false);
    // A missing "value" reads as null, since operator[] inserts the key.
    if (outcome.ok)
        outcome.value = report["value"];
    else
        outcome.error = report.value("error", "");
    return outcome;
}

void PageDriver::start(const std::string& name, std::string_view body) {
    int n = next_job_[name]++;
    platform_.serve("/__job/" + name + "/" + std::to_string(n), std::string(body));
}

}  // namespace corvane::e2e

namespace corvane::e2e {

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    if (outcome.ok)
        return out << "resolved " << outcome.value.dump();
    return out << "rejected \"" << outcome.error << "\"";
}

ProgramOptions CommandsTest::program_options() {
    ProgramOptions options;
    options.environment = {{"CORVANE_SHARED_SIGNIN", "0"}};
    return options;
}

void CommandsTest::SetUp() {
    auto stub = PlatformStub::start();
    ASSERT_FALSE(stub.is_error()) << stub.error().text();
    platform_ = stub.release_value();
    platform_->serve(std::string(kPanelPath), PageDriver::page_html());
    driver_ = std::make_unique<PageDriver>(*platform_);

    auto program = Program::start(program_options());
    ASSERT_FALSE(program.is_error()) << program.error().text();
    program_ = program.release_value();
    auto href = platform_->wait_for_report("main:href");
    ASSERT_FALSE(href.is_error()) << href.error().text() << "\nprogram stderr:\n"
                                  << program_->standard_error();
}

void CommandsTest::TearDown() {
    // A failed SetUp can leave program_ null, and its output must be read before the reset.
    if (HasFailure() && program_)
        std::cerr << "program stderr:\n" << program_->standard_error() << "\n";
    program_.reset();
}

Outcome CommandsTest::run(const std::string& page, std::string_view body) {
    auto outcome = driver_->run(page, body);
    if (outcome.is_error()) {
        // Not fatal: the calling test goes on with a rejected outcome.
        ADD_FAILURE() << "page " << page << ": " << outcome.error().text();
        return Outcome{false, nullptr, "<no outcome: " + outcome.error().text() + ">"};
    }
    return outcome.release_value();
}

Outcome CommandsTest::invoke(const std::string& page, std::string_view command, const nlohmann::json& args) {
    // JSON text doubles as JavaScript literals, so quotes in arguments stay escaped: return await
    // invoke("corvane_window_ctl", {"op":"size"});
    return run(page, "return await invoke(" + nlohmann::json(command).dump() + ", " + args.dump() + ");");
}

std::vector<std::string> CommandsTest::window_labels() {
    auto outcome = invoke("main", "plugin:window|get_all_windows");
    EXPECT_TRUE(outcome.ok) << outcome;
    std::vector<std::string> labels;
    if (outcome.ok && outcome.value.is_array())
        for (const auto& label : outcome.value)
            labels.push_back(label.get<std::string>());
    // Sorted so that tests can compare against a fixed list.
    std::sort(labels.begin(), labels.end());
    return labels;
}

}  // namespace corvane::e2e
