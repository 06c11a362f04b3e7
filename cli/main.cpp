// vorlane-cli: the command-line front end.
#include <clocale>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

#include "command.h"

namespace vorlane::cli {

namespace {
// A function-local static exists before the first Command constructor uses it, whichever file's
// global is constructed first.
std::multimap<int, Command::Setup>& Registry() {
    static std::multimap<int, Command::Setup> registry;
    return registry;
}
}  // namespace

// A multimap keeps every setup, including two with the same order.
Command::Command(int order, Setup setup) {
    Registry().emplace(order, std::move(setup));
}

}  // namespace vorlane::cli

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    using namespace vorlane::cli;
    CLI::App app{"Vorlane: запись дисков с данными и образов ISO"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "vorlane-cli 0.1");
    GlobalOptions global;
    std::vector<std::pair<CLI::App*, std::function<int()>>> commands;
    // A setup that adds no subcommand is skipped; otherwise the newest subcommand is paired with
    // its run closure.
    for (auto& [order, setup] : Registry()) {
        size_t before = app.get_subcommands({}).size();
        auto run = setup(app, global);
        auto subs = app.get_subcommands({});
        if (subs.size() > before) commands.emplace_back(subs.back(), std::move(run));
    }
    // Every subcommand binds these shared options to the same fields of global.
    for (auto& [sub, run] : commands) {
        sub->add_option("--drive", global.drive, "Номер привода в списке устройств")
            ->check(CLI::Range(0, std::numeric_limits<int>::max()));
        sub->add_option("--aspi-library", global.aspiLibrary, "Путь к библиотеке ASPI");
        sub->add_flag("--prefer-library", global.preferLibrary,
                      "Предпочитать библиотеку ASPI встроенному слою");
        sub->add_flag("-v,--verbose", global.verbose, "Подробный журнал команд привода");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; every usage error with one status.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    // Only the parsed subcommand runs; 1 is returned if none was parsed.
    for (auto& [sub, run] : commands)
        if (sub->parsed()) return run();
    return 1;
}
