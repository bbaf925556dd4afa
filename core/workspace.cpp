/*
 * Pairs the one allocation of a workspace with its teardown: the struct itself is freed last,
 * because its members are read to find the buffers.
 */
#include "core/workspace.h"

#include "core/memory.h"

FrameWorkspace* workspace_create() {
    return static_cast<FrameWorkspace*>(core_alloc(sizeof(FrameWorkspace)));
}

void workspace_release(FrameWorkspace* workspace) {
    if (workspace == nullptr) return;
    core_free(workspace->macroblocks);
    core_free(workspace->cell_vectors);
    core_free(workspace->choices);
    core_free(workspace->choice_order);
    core_free(workspace->reconstruction.pixels);
    core_free(workspace->output);
    core_free(workspace->frontiers);
    core_free(workspace);
}
