// The words every part of the evaluation speaks, named once for the whole `vorelin::evaluation`
// namespace (the rules, the match engine, the evaluation of inputs): rule and input types with
// their named sets, a rule's configuration slot, and findings.
#pragma once

#include "core/agent_config/definitions.hpp"
#include "core/agent_config/rule_config.hpp"
#include "core/evaluation/match_engine/pattern.hpp"

namespace vorelin::evaluation {

using agent_config::definitions::InputType;
using agent_config::definitions::InputTypeSet;
using agent_config::definitions::RuleConfig;
using agent_config::definitions::RuleList;
using agent_config::definitions::RuleType;
namespace input_types = agent_config::definitions::input_types;
using match_engine::Finding;
using match_engine::Findings;
namespace finding_kind = match_engine::finding_kind;

}  // namespace vorelin::evaluation
