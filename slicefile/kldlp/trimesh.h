// Our own minimal triangle mesh: a vertex list and a face list, the only parts of a mesh that the line
// format reads and writes. It keeps the names the slicer side uses (trimesh::TriMesh, vertices, faces), so
// slicer code builds against it unchanged; nothing else of a mesh library is provided.
#pragma once

#include <vector>

namespace trimesh {

// A point of three floats, reached by index or by x, y and z.
struct point {
    point() = default;
    point(float x, float y, float z) : v{x, y, z} {}
    float &operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
    float x() const { return v[0]; }
    float y() const { return v[1]; }
    float z() const { return v[2]; }
    bool operator==(const point &o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
    bool operator!=(const point &o) const { return !(*this == o); }

    float v[3] = {0, 0, 0};
};

class TriMesh {
public:
    // Three vertex indices.
    struct Face {
        Face() = default;
        Face(int a, int b, int c) : v{a, b, c} {}
        int &operator[](int i) { return v[i]; }
        int operator[](int i) const { return v[i]; }
        bool operator==(const Face &o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }

        int v[3] = {0, 0, 0};
    };

    std::vector<point> vertices;
    std::vector<Face> faces;
};

}  // namespace trimesh
