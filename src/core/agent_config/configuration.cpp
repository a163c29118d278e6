#include "core/agent_config/configuration.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "core/evaluation/rules/rules.hpp"

namespace vorelin::agent_config::definitions {

void AgentConfig::fail_rule_config(std::uint8_t index) const {
    if (index >= RULE_COUNT) {
        fail("rule configuration index " + std::to_string(index) + " is out of range");
    }
    fail("rule configuration " + std::to_string(index) + " was not initialized");
}

AgentConfig init_config() {
    AgentConfig config;
    for (const evaluation::rules::Rule* rule : evaluation::rules::RULES_BY_INDEX) {
        config.slots[rule->get_index()].emplace(rule->init());
    }
    return config;
}

namespace {

// CONFIG: built once; a failed build is kept, so that every later use fails the same way.
struct ConfigCell {
    std::once_flag once;
    std::unique_ptr<const AgentConfig> config;
    std::string failure;
};

ConfigCell& config_cell() {
    static auto* CONFIG = new ConfigCell();  // never torn down: evaluations may run during exit
    return *CONFIG;
}

}  // namespace

const AgentConfig& config() {
    // Every evaluation asks: once built, the answer is one load.
    static std::atomic<const AgentConfig*> built{nullptr};
    if (const AgentConfig* ready = built.load(std::memory_order_acquire)) return *ready;
    ConfigCell& cell = config_cell();
    std::call_once(cell.once, [&cell] {
        try {
            cell.config = std::make_unique<const AgentConfig>(init_config());
        } catch (const std::exception& e) {
            cell.failure = e.what()[0] != '\0' ? e.what() : "Panic!";
        } catch (...) {
            cell.failure = "Panic!";
        }
    });
    if (!cell.config) fail("the rule configuration could not be built: " + cell.failure);
    built.store(cell.config.get(), std::memory_order_release);
    return *cell.config;
}

}  // namespace vorelin::agent_config::definitions
