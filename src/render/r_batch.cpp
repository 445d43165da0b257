// The vertex arrays the batched passes draw from: polygons copied in as they
// are stored (position, texture and lightmap coordinates) and cut into fans
// of triangles in one index list, so a run of polygons that share their state
// is one glDrawElements instead of a glBegin/glEnd each.
#include "render/render.h"

#include "render/gl_local.h"

#include <cstring>
#include <vector>

namespace {

// They only grow: once they hold the largest run drawn, drawing allocates nothing.
std::vector<float> verts;
std::vector<GLuint> indices;
size_t vertex_count, index_count;

} // namespace

bool R_Batching() { return gl_batch.value != 0 && gl_available; }

void RB_Clear() { vertex_count = index_count = 0; }

bool RB_Empty() { return index_count == 0; }

float *RB_AddPolygon(const glpoly *p) {
    size_t n = p->numverts > 0 ? static_cast<size_t>(p->numverts) : 0;
    if ((vertex_count + n) * VERTEXSIZE > verts.size()) verts.resize((vertex_count + n) * VERTEXSIZE * 2);
    size_t triangles = n >= 3 ? n - 2 : 0;
    if (index_count + triangles * 3 > indices.size()) indices.resize((index_count + triangles * 3) * 2);
    float *out = &verts[vertex_count * VERTEXSIZE];
    if (n) memcpy(out, p->verts, n * VERTEXSIZE * sizeof(float));
    // The fan a polygon is rasterised as, every triangle sharing the first
    // vertex, each listed from its second vertex on as the rasteriser cuts
    // GL_POLYGON: its interpolation then rounds the same way.
    GLuint base = static_cast<GLuint>(vertex_count);
    for (size_t i = 0; i < triangles; i++) {
        indices[index_count++] = base + static_cast<GLuint>(i) + 1;
        indices[index_count++] = base + static_cast<GLuint>(i) + 2;
        indices[index_count++] = base;
    }
    vertex_count += n;
    return out;
}

void RB_Draw(rb_coords first_unit, bool lightmap_unit) {
    if (!index_count || !gl_available) return;
    const GLsizei stride = VERTEXSIZE * sizeof(float);
    const float *base = verts.data();
    bool second = lightmap_unit && qglClientActiveTexture;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, base);
    if (second) {
        qglClientActiveTexture(gl_texture1);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, stride, base + RB_LIGHTMAP);
        qglClientActiveTexture(gl_texture0);
    }
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, base + first_unit);
    r_stats.batches++;
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(index_count), GL_UNSIGNED_INT, indices.data());
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (second) {
        qglClientActiveTexture(gl_texture1);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        qglClientActiveTexture(gl_texture0);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
}
