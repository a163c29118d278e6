#include "platform/substring_finder.hpp"

#include <algorithm>
#include <numeric>

namespace vorelin::platform::substring_finder {
namespace {

// The trie while it is being built: children as sibling lists, appended in increasing byte order
// because the patterns are inserted in sorted order.
struct BuildNode {
    std::uint32_t first_child = 0;  // 0: none (the root is never a child)
    std::uint32_t last_child = 0;
    std::uint32_t next_sibling = 0;
    std::uint32_t pattern = 0xFFFFFFFFu;
    unsigned char label = 0;
};

}  // namespace

SubstringFinder::SubstringFinder(std::span<const std::string_view> patterns) {
    lengths_.reserve(patterns.size());
    for (std::string_view p : patterns) lengths_.push_back(static_cast<std::uint32_t>(p.size()));
    std::vector<std::uint32_t> order(patterns.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return patterns[a] < patterns[b]; });

    // Sorted insertion: a pattern shares its first `common` bytes with the one before it, and
    // the path of the one before is the stack of nodes below.
    std::vector<BuildNode> build(1);
    std::vector<std::uint32_t> path{0};
    std::string_view previous;
    for (std::uint32_t id : order) {
        const std::string_view p = patterns[id];
        std::size_t common = 0;
        const std::size_t limit = std::min(p.size(), previous.size());
        while (common < limit && p[common] == previous[common]) ++common;
        path.resize(common + 1);
        for (std::size_t d = common; d < p.size(); ++d) {
            const std::uint32_t parent = path.back();
            const auto node = static_cast<std::uint32_t>(build.size());
            build.push_back({});
            build.back().label = static_cast<unsigned char>(p[d]);
            if (build[parent].first_child == 0) {
                build[parent].first_child = node;
            } else {
                build[build[parent].last_child].next_sibling = node;
            }
            build[parent].last_child = node;
            path.push_back(node);
        }
        // A repeated pattern keeps its first id.
        if (build[path.back()].pattern == 0xFFFFFFFFu) build[path.back()].pattern = id;
        previous = p;
    }

    // Breadth-first numbering, so that each node's children are contiguous and sorted.
    nodes_.resize(build.size());
    labels_.resize(build.size());
    std::vector<std::uint32_t> queue{0};  // build index of the node numbered k
    queue.reserve(build.size());
    for (std::size_t k = 0; k < queue.size(); ++k) {
        const BuildNode& b = build[queue[k]];
        nodes_[k].first_child = static_cast<std::uint32_t>(queue.size());
        nodes_[k].output = b.pattern;
        for (std::uint32_t c = b.first_child; c != 0; c = build[c].next_sibling) {
            labels_[queue.size()] = build[c].label;
            queue.push_back(c);
        }
        nodes_[k].child_count = static_cast<std::uint16_t>(queue.size() - nodes_[k].first_child);
    }

    // Failure links and outputs in the same order: a node's failure is shallower, so done.
    for (std::uint32_t u = 0; u < nodes_.size(); ++u) {
        const Node& node = nodes_[u];
        for (std::uint32_t v = node.first_child; v < node.first_child + node.child_count; ++v) {
            std::uint32_t fail = 0;
            if (u != 0) {
                std::uint32_t f = node.fail;
                while (true) {
                    const std::uint32_t c = child(f, labels_[v]);
                    if (c != NONE) {
                        fail = c;
                        break;
                    }
                    if (f == 0) break;
                    f = nodes_[f].fail;
                }
            }
            nodes_[v].fail = fail;
            if (nodes_[v].output == NONE) nodes_[v].output = nodes_[fail].output;
        }
    }
    if (!lengths_.empty()) build_dense();
}

void SubstringFinder::build_dense() {
    bool used[256] = {};
    std::size_t used_count = 0;
    for (std::size_t k = 1; k < labels_.size(); ++k) {
        used_count += used[labels_[k]] ? 0 : 1;
        used[labels_[k]] = true;
    }
    // Classes are one byte: class 0 and at most 254 pattern bytes.
    if (used_count > 254 || nodes_.size() * (used_count + 1) > DENSE_LIMIT) return;
    unsigned char representative[256] = {};
    class_count_ = 1;
    for (int b = 0; b < 256; ++b) {
        if (!used[b]) continue;
        representative[class_count_] = static_cast<unsigned char>(b);
        classes_[b] = static_cast<std::uint8_t>(class_count_++);
    }
    dense_.resize(nodes_.size() * class_count_);
    outputs_.resize(nodes_.size());
    for (std::uint32_t s = 0; s < nodes_.size(); ++s) {
        outputs_[s] = nodes_[s].output;
        // Class 0 holds no pattern byte: every state falls back to the root on it.
        dense_[s * class_count_] = 0;
        for (std::size_t c = 1; c < class_count_; ++c) {
            dense_[s * class_count_ + c] = next(s, representative[c]);
        }
    }
    for (std::uint32_t v = nodes_[0].first_child; v < nodes_[0].first_child + nodes_[0].child_count;
         ++v) {
        starts_[labels_[v]] = true;
    }
}

std::uint32_t SubstringFinder::child(std::uint32_t state, unsigned char byte) const {
    const Node& n = nodes_[state];
    const unsigned char* begin = labels_.data() + n.first_child;
    const unsigned char* end = begin + n.child_count;
    const unsigned char* at =
        n.child_count <= 8 ? std::find(begin, end, byte) : std::lower_bound(begin, end, byte);
    if (at == end || *at != byte) return NONE;
    return n.first_child + static_cast<std::uint32_t>(at - begin);
}

}  // namespace vorelin::platform::substring_finder
