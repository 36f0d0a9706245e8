/*
 * Walks the graph depth first from each state not yet reached, then lays all states out in one
 * flat array. The walk leaves two records: each state's component number and the sequence in which
 * states finish. Counting over the first sizes the components, and reading the second backwards
 * fills them. A step that leaves a component therefore leads to a later one.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "odds/markov/graph.hpp"

namespace odds::markov {

// The states grouped by strongly connected component, components upstream
// first, and within one component in reverse order of finishing in the depth
// first search: close to the order in which visits flow. Tarjan's algorithm,
// without recursion.
struct Components {
    std::vector<std::int32_t> order;  // all states
    std::vector<std::size_t> begin;   // component c is order[begin[c], begin[c + 1])
};

template <class Pace>
Components components(const Graph& g, Pace& pace) {
    const std::size_t n = g.size();
    std::vector<std::int32_t> number(n, -1), low(n), component_of(n, -1), stack, finished;
    std::vector<char> on_stack(n, 0);
    struct Frame {
        // The next link to follow: 0 for win, 1 for loss, 2 once both are done.
        std::int32_t state, next_edge;
    };
    std::vector<Frame> frames;
    std::int32_t counter = 0, count = 0;
    finished.reserve(n);
    for (std::size_t root = 0; root < n; ++root) {
        if (number[root] != -1) continue;
        const auto r = static_cast<std::int32_t>(root);
        frames.push_back({r, 0});
        number[root] = low[root] = counter++;
        stack.push_back(r);
        on_stack[root] = 1;
        while (!frames.empty()) {
            // Pushing a frame may move the storage and leave `f` dangling, so `next_edge` is
            // advanced before the push and `v` is a copy.
            Frame& f = frames.back();
            const auto v = static_cast<std::size_t>(f.state);
            if (f.next_edge < 2) {
                const Link w = f.next_edge++ == 0 ? g.win[v] : g.loss[v];
                if (is_end(w)) continue;
                const auto u = static_cast<std::size_t>(w);
                if (number[u] == -1) {
                    number[u] = low[u] = counter++;
                    stack.push_back(w);
                    on_stack[u] = 1;
                    frames.push_back({w, 0});
                } else if (on_stack[u]) {
                    // A state off the stack belongs to a closed component, and its lower number
                    // would wrongly keep this one open.
                    low[v] = std::min(low[v], number[u]);
                }
                continue;
            }
            frames.pop_back();
            finished.push_back(static_cast<std::int32_t>(v));
            pace.step(1);
            if (!frames.empty()) {
                auto& parent = low[static_cast<std::size_t>(frames.back().state)];
                parent = std::min(parent, low[v]);
            }
            // Nothing below `v` on the stack is reachable from it, so the states from `v` to the
            // top form one component.
            if (low[v] != number[v]) continue;
            std::int32_t w;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[static_cast<std::size_t>(w)] = 0;
                component_of[static_cast<std::size_t>(w)] = count;
            } while (static_cast<std::size_t>(w) != v);
            ++count;
        }
    }
    // Tarjan numbers components downstream first: reverse them, and place
    // the states by falling finishing time.
    Components out;
    out.begin.assign(static_cast<std::size_t>(count) + 1, 0);
    // Sizes go one slot up for the running sum: with count 3, component 0 becomes index 2 and is
    // counted in begin[3]. An empty graph leaves begin as {0}.
    for (std::size_t v = 0; v < n; ++v) ++out.begin[static_cast<std::size_t>(count - 1 - component_of[v]) + 1];
    for (std::size_t c = 0; c < static_cast<std::size_t>(count); ++c) out.begin[c + 1] += out.begin[c];
    std::vector<std::size_t> fill(out.begin.begin(), out.begin.end() - 1);
    out.order.resize(n);
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        const auto c = static_cast<std::size_t>(count - 1 - component_of[static_cast<std::size_t>(*it)]);
        out.order[fill[c]++] = *it;
    }
    return out;
}

}  // namespace odds::markov
