// Entity fragments: a static entity is linked into every world leaf its box
// touches, so the world walk adds it to the visible list only when one of
// those leafs is drawn. Efrags come from the client's fixed pool.
#include "render/render.h"

#include "client/client.h"
#include "core/console.h"
#include "core/host.h"

// Keeps static entities in two crossing lists: entnext chains the fragments of one entity, and
// leafnext chains those of one leaf. R_LinkStaticEntity walks the tree and takes fragments from
// cl_free_efrags, and R_UnlinkStaticEntity returns them there. When a leaf is drawn, R_StoreEfrags
// turns its list into cl_visedicts entries, at most one per entity and frame. R_AddVisibleEntity
// appends to that list without a duplicate check and reports false when it is full.
bool R_AddVisibleEntity(entity *e) {
    if (cl_numvisedicts >= MAX_VISEDICTS) return false;
    cl_visedicts[cl_numvisedicts++] = e;
    return true;
}

// Classifies a box against a plane: 1 in front, 2 behind, 3 across.
static int BoxSide(const float *mins, const float *maxs, const mplane *p) {
    // Types below 3 are axis-aligned and the type is the axis, so one coordinate decides: a box
    // from 10 to 20 gives 3 for distance 15 and 1 for distance 10.
    if (p->type < 3) {
        if (p->dist <= mins[p->type]) return 1;
        if (p->dist >= maxs[p->type]) return 2;
        return 3;
    }
    float near_d = 0, far_d = 0;
    for (int k = 0; k < 3; k++) {
        // The sign of each normal component picks the corner farthest along the normal and the one
        // nearest, so two distances settle all eight corners.
        if (p->normal[k] >= 0) {
            far_d += p->normal[k] * maxs[k];
            near_d += p->normal[k] * mins[k];
        } else {
            far_d += p->normal[k] * mins[k];
            near_d += p->normal[k] * maxs[k];
        }
    }
    int sides = 0;
    if (far_d >= p->dist) sides = 1;
    if (near_d < p->dist) sides |= 2;
    return sides;
}

struct link_state {
    entity *e;
    // Address of the null pointer that receives the next fragment, so appending needs no walk
    // along the chain.
    efrag **last;
    mnodebase *top_node;
    float mins[3], maxs[3];
};

static void SplitEntityOnNode(link_state &st, mnodebase *base, int depth) {
    if (!base || base->contents == CONTENTS_SOLID || depth > 4096) return;
    // Negative contents mark a leaf, which decides the type of the cast.
    if (base->contents < 0) {
        mleaf *leaf = static_cast<mleaf *>(base);
        efrag *ef = cl_free_efrags;
        if (!ef) {
            Con_Write("Too many efrags!\n");
            // With the pool empty, the entity keeps the fragments linked so far and is not found
            // through the remaining leafs.
            return;
        }
        // The free list is chained through leafnext, so the next free fragment must be taken
        // before that field is reused for the leaf.
        cl_free_efrags = ef->leafnext;
        ef->owner = st.e;
        ef->leaf = leaf;
        ef->entnext = nullptr;
        *st.last = ef;
        st.last = &ef->entnext;
        ef->leafnext = leaf->efrags;
        leaf->efrags = ef;
        if (!st.top_node) st.top_node = leaf;
        return;
    }
    mnode *node = static_cast<mnode *>(base);
    int sides = BoxSide(st.mins, st.maxs, node->plane);
    if (sides == 3 && !st.top_node) st.top_node = node;
    // The bits are tested separately because a box across the plane goes down both sides.
    if (sides & 1) SplitEntityOnNode(st, node->children[0], depth + 1);
    if (sides & 2) SplitEntityOnNode(st, node->children[1], depth + 1);
}

void R_LinkStaticEntity(entity *e) {
    model *world = cl.worldmodel;
    if (!e || !e->model || !world || !world->node_list || world->hull_list[0].root < 0 ||
        world->hull_list[0].root >= world->node_count)
        return;
    link_state st{e, &e->efrags, nullptr, {}, {}};
    while (*st.last) st.last = &(*st.last)->entnext;   // new fragments go at the end of the chain
    for (int k = 0; k < 3; k++) {
        // The box is the model's bounds moved to the origin; the entity's angles are not
        // considered.
        st.mins[k] = e->origin[k] + e->model->mins[k];
        st.maxs[k] = e->origin[k] + e->model->maxs[k];
    }
    SplitEntityOnNode(st, &world->node_list[world->hull_list[0].root], 0);
}

void R_UnlinkStaticEntity(entity *e) {
    efrag *ef = e->efrags;
    while (ef) {
        // Leaf lists are singly linked, so the pointer that leads to this fragment has to be
        // searched for.
        efrag **link = &ef->leaf->efrags;
        while (*link) {
            if (*link == ef) {
                *link = ef->leafnext;
                break;
            }
            link = &(*link)->leafnext;
        }
        // Read before the fields are cleared for the free list.
        efrag *next = ef->entnext;
        ef->leafnext = cl_free_efrags;
        ef->entnext = nullptr;
        ef->leaf = nullptr;
        ef->owner = nullptr;
        cl_free_efrags = ef;
        ef = next;
    }
    e->efrags = nullptr;
}

void R_StoreEfrags(efrag **list) {
    for (efrag *ef = *list; ef; ef = ef->leafnext) {
        entity *e = ef->owner;
        if (!e || !e->model) continue;
        int type = e->model->type;
        if (type < mod_brush || type > mod_picture) Host_Error("R_StoreEfrags: Bad entity type %d\n", type);
        // The frame stamp keeps an entity that touches several drawn leafs from being listed
        // twice.
        if (e->visframe != r_scene_frame && cl_numvisedicts < MAX_VISEDICTS) {
            cl_visedicts[cl_numvisedicts++] = e;
            e->visframe = r_scene_frame;
        }
    }
}

void R_AddEfrags(entity *e) { R_LinkStaticEntity(e); }
void R_RemoveEfrags(entity *e) { R_UnlinkStaticEntity(e); }
