// SPDX-License-Identifier: MIT
// lv2_nodes: lilv's nodes as the LV2 files of grit-host hold them.
#ifndef GRIT_HOST_LV2_NODES_H
#define GRIT_HOST_LV2_NODES_H

#include <lilv/lilv.h>

#include <string>

namespace grit::tool {

// A node lilv hands over to the caller, freed at the end of the scope.
struct OwnedNode {
  LilvNode *node;
  explicit OwnedNode(LilvNode *n) : node(n) {}
  ~OwnedNode() { lilv_node_free(node); }
  OwnedNode(const OwnedNode &) = delete;
  OwnedNode &operator=(const OwnedNode &) = delete;
  std::string text() const { return node ? lilv_node_as_string(node) : ""; }
};

}  // namespace grit::tool

#endif  // GRIT_HOST_LV2_NODES_H
