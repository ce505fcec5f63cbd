#!/usr/bin/env python3
"""Writes the workbench's built-in 3D models (src/scene/Resources/3dmodels) in the
XML scene form that the model reader takes: each part an "Object" of "Type"
"Model" with a surface (vertex, normal and triangle index lists) and a
material whose constant diffuse texture gives the part's colour.

The models are simple shapes made of boxes and wheels, in metres with x
forward, y to the left and z up, x = 0 at the rear axle. Run from the
repository's root; the files are committed, so the build does not run it.
"""
import math
import os

OUT = os.path.join("src", "scene", "Resources", "3dmodels")

GREY58 = (58 / 255,) * 3
GREY30 = (30 / 255,) * 3
GREY186 = (186 / 255,) * 3
DARK_RED = (61 / 255, 0.0, 0.0)
# 10/255 grey: the reader draws it black.
TYRE = (10 / 255,) * 3
BLACK = (0.0, 0.0, 0.0)
GLASS = (0.25, 0.35, 0.45)
LIGHT = (0.9, 0.85, 0.6)
RIM = (0.6, 0.6, 0.62)
SENSOR = (0.1, 0.3, 0.8)
GREEN = (0.2, 0.55, 0.2)
DARK_GREEN = (0.1, 0.4, 0.12)
SKIN = (0.85, 0.7, 0.55)
SHIRT = (0.7, 0.2, 0.2)
TROUSERS = (0.2, 0.25, 0.45)
TRUCK_CAB = (0.75, 0.75, 0.78)
TRUCK_BOX = (0.55, 0.55, 0.6)
YELLOW = (0.95, 0.75, 0.1)


def box(x0, x1, y0, y1, z0, z1):
    """24 vertices (4 per face) with face normals, 12 triangles."""
    faces = [
        ((1, 0, 0), [(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)]),
        ((-1, 0, 0), [(x0, y1, z0), (x0, y0, z0), (x0, y0, z1), (x0, y1, z1)]),
        ((0, 1, 0), [(x1, y1, z0), (x0, y1, z0), (x0, y1, z1), (x1, y1, z1)]),
        ((0, -1, 0), [(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)]),
        ((0, 0, 1), [(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]),
        ((0, 0, -1), [(x0, y1, z0), (x1, y1, z0), (x1, y0, z0), (x0, y0, z0)]),
    ]
    return quads(faces)


def quads(faces):
    vertices, normals, triangles = [], [], []
    for normal, corners in faces:
        base = len(vertices)
        vertices.extend(corners)
        normals.extend([normal] * len(corners))
        for k in range(1, len(corners) - 1):
            triangles.append((base, base + k, base + k + 1))
    return vertices, normals, triangles


def wheel(cx, cy, cz, radius, width, sides=16):
    """A prism about the y axis: the tread and both side faces."""
    faces = []
    ring = [(cx + radius * math.cos(2 * math.pi * k / sides), cz + radius * math.sin(2 * math.pi * k / sides))
            for k in range(sides)]
    y0, y1 = cy - width / 2, cy + width / 2
    for k in range(sides):
        (ax, az), (bx, bz) = ring[k], ring[(k + 1) % sides]
        mid = 2 * math.pi * (k + 0.5) / sides
        faces.append(((math.cos(mid), 0, math.sin(mid)), [(ax, y0, az), (bx, y0, bz), (bx, y1, bz), (ax, y1, az)]))
    faces.append(((0, 1, 0), [(x, y1, z) for x, z in ring]))
    faces.append(((0, -1, 0), [(x, y0, z) for x, z in reversed(ring)]))
    return quads(faces)


def merge(*shapes):
    vertices, normals, triangles = [], [], []
    for v, n, t in shapes:
        base = len(vertices)
        vertices.extend(v)
        normals.extend(n)
        triangles.extend([(a + base, b + base, c + base) for a, b, c in t])
    return vertices, normals, triangles


def num(v):
    text = "%.6g" % v
    return "0" if text == "-0" else text


def part_xml(name, shape, color):
    vertices, normals, triangles = shape
    lines = ['  <Object Type="Model" Identifier="./%s" Label="%s">' % (name, name),
             '    <Object Type="Surface" Identifier="./%s/Surface" Label="Surface">' % name,
             '      <Parameter Name="Smoothing" Type="Bool" Value="0"/>',
             '      <Parameter Name="Vertex List" Type="Point3D List" Value="%d">' % len(vertices)]
    lines += ['        <P xyz="%s %s %s"/>' % tuple(num(c) for c in v) for v in vertices]
    lines += ['      </Parameter>',
              '      <Parameter Name="Normal List" Type="Point3D List" Value="%d">' % len(normals)]
    lines += ['        <P xyz="%s %s %s"/>' % tuple(num(c) for c in n) for n in normals]
    lines += ['      </Parameter>',
              '      <Parameter Name="Index List" Type="Triangle Index List" Value="%d">' % len(triangles)]
    lines += ['        <F ijk="%d %d %d"/>' % t for t in triangles]
    lines += ['      </Parameter>',
              '    </Object>',
              '    <Object Type="Material" Identifier="./%s/Material" Label="Material">' % name,
              '      <Object Type="Texture" Identifier="./Diffuse/Constant Texture" Label="Constant Texture">',
              '        <Parameter Name="Color" Type="RGB" Value="%s"/>' % " ".join("%.15g" % c for c in color),
              '      </Object>',
              '    </Object>',
              '  </Object>']
    return "\n".join(lines)


def write(path, parts):
    full = os.path.join(OUT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<Scene Type="Scene" Identifier=".">\n')
        out.write("\n".join(part_xml(name, shape, color) for name, shape, color in parts))
        out.write("\n</Scene>\n")


def car_body(rear, front, half_width, floor, roof, cabin_rear, cabin_front, paint, extra=()):
    """Body parts without wheels: the lower body in the key colour, the
    cabin with its windows, and the lights."""
    belt = floor + (roof - floor) * 0.55
    parts = [
        ("Body", merge(box(rear, front, -half_width, half_width, floor, belt),
                       box(cabin_rear, cabin_front, -half_width + 0.08, half_width - 0.08, belt, roof)), paint),
        ("Windows", merge(box(cabin_front - 0.02, cabin_front + 0.01, -half_width + 0.12, half_width - 0.12,
                              belt + 0.05, roof - 0.05),
                          box(cabin_rear + 0.1, cabin_front - 0.1, half_width - 0.09, half_width - 0.07,
                              belt + 0.05, roof - 0.05),
                          box(cabin_rear + 0.1, cabin_front - 0.1, -half_width + 0.07, -half_width + 0.09,
                              belt + 0.05, roof - 0.05)), GLASS),
        ("Lights", merge(box(front - 0.02, front + 0.01, half_width - 0.3, half_width - 0.08, belt - 0.2, belt - 0.08),
                         box(front - 0.02, front + 0.01, -half_width + 0.08, -half_width + 0.3, belt - 0.2,
                             belt - 0.08)), LIGHT),
    ]
    return parts + list(extra)


def wheel_parts(x, y, radius, width):
    return [("Tyre", wheel(x, y, radius, radius, width), TYRE),
            ("Rim", wheel(x, y + (0.01 if y > 0 else -0.01), radius, radius * 0.55, width), RIM)]


def four_wheels(wheelbase, track, radius, width):
    shapes = [wheel(x, y, radius, radius, width) for x in (0.0, wheelbase) for y in (track / 2, -track / 2)]
    return ("Wheels", merge(*shapes), TYRE)


def main():
    # The simple car: body and wheels in one file.
    write("simple_car.xml",
          car_body(-0.9, 3.6, 0.88, 0.25, 1.45, 0.2, 2.4, GREY58) + [four_wheels(2.7, 1.5, 0.32, 0.22)])
    # The simple truck: the first part's colour is its key.
    write("simple_truck.xml", [
        ("Cab", box(4.6, 6.4, -1.2, 1.2, 0.5, 3.0), TRUCK_CAB),
        ("Load", box(-2.0, 4.5, -1.25, 1.25, 0.9, 3.6), TRUCK_BOX),
        ("Chassis", box(-2.0, 6.4, -0.8, 0.8, 0.45, 0.9), BLACK),
        ("Windscreen", box(6.39, 6.42, -1.0, 1.0, 1.9, 2.8), GLASS),
        four_wheels(5.2, 2.0, 0.5, 0.35),
    ])
    # A walking pedestrian, one leg forward.
    write("Fussgaenger_gehend.xml", [
        ("Torso", box(-0.12, 0.12, -0.22, 0.22, 0.9, 1.45), SHIRT),
        ("Head", box(-0.1, 0.1, -0.09, 0.09, 1.5, 1.75), SKIN),
        ("Legs", merge(box(0.05, 0.2, 0.02, 0.16, 0.0, 0.9), box(-0.2, -0.05, -0.16, -0.02, 0.0, 0.9)), TROUSERS),
        ("Arms", merge(box(-0.2, 0.0, 0.23, 0.32, 0.85, 1.42), box(0.0, 0.2, -0.32, -0.23, 0.85, 1.42)), SKIN),
    ])
    # A bush of a few leafy blocks, drawn where it stands (not centred).
    write("bush.xml", [
        ("Leaves", merge(box(0.0, 1.0, 0.0, 1.0, 0.0, 0.7), box(0.15, 0.85, 0.15, 0.85, 0.7, 1.1)), GREEN),
        ("Leaves2", merge(box(0.6, 1.2, 0.5, 1.1, 0.0, 0.5), box(-0.2, 0.3, 0.4, 0.9, 0.0, 0.45)), DARK_GREEN),
    ])
    # An automated guided vehicle: a flat platform on small wheels.
    write("agv.xml", [
        ("Platform", box(-0.4, 1.6, -0.6, 0.6, 0.15, 0.45), GREY58),
        ("Bumper", merge(box(1.6, 1.7, -0.6, 0.6, 0.15, 0.3), box(-0.5, -0.4, -0.6, 0.6, 0.15, 0.3)), YELLOW),
        ("Scanner", box(1.45, 1.6, -0.08, 0.08, 0.45, 0.6), SENSOR),
        four_wheels(1.2, 1.0, 0.12, 0.1),
    ])
    cars = [
        # folder, body file, right wheel, left wheel, body shape, paint, wheelbase, track, radius, extra parts
        ("BMW_5er", "BMW_5er_ohne_Raeder.xml", "Rad_vorne_rechts.xml", "Rad_vorne_links.xml",
         (-1.05, 3.85, 0.93, 0.22, 1.47, 0.35, 2.35), DARK_RED, 2.97, 1.58, 0.34, ()),
        ("VW_Passat_B5", "VW_Passat_ohne_Raeder.xml", "VW_Passat_Rad_vorne_rechts.xml",
         "VW_Passat_Rad_vorne_links.xml", (-1.0, 3.7, 0.87, 0.2, 1.46, 0.3, 2.25), GREY30, 2.7, 1.5, 0.32, ()),
        ("VW_Passat_Variant_B6_R36", "VW_Passat_Variant_B6_R36_(ohne_Raeder).xml",
         "VW_Passat_Variant_B6_R36_(Rad_vorne_rechts_ohne_Bremsscheibe).xml",
         "VW_Passat_Variant_B6_R36_(Rad_vorne_links_ohne_Bremsscheibe).xml",
         (-1.1, 3.67, 0.9, 0.2, 1.52, -0.7, 2.2), TYRE, 2.71, 1.55, 0.33, ()),
    ]
    for folder, body, right, left, shape, paint, wheelbase, track, radius, extra in cars:
        write(os.path.join(folder, body), car_body(*shape, paint, extra))
        write(os.path.join(folder, right), wheel_parts(wheelbase, -track / 2, radius, 0.22))
        write(os.path.join(folder, left), wheel_parts(wheelbase, track / 2, radius, 0.22))
    # The B5 with the sensors of a test vehicle on its roof and bumper.
    sensors = [("Sensors", merge(box(3.68, 3.78, -0.1, 0.1, 0.35, 0.5), box(0.9, 1.3, -0.15, 0.15, 1.46, 1.62),
                                 box(3.6, 3.7, 0.75, 0.85, 0.35, 0.5), box(3.6, 3.7, -0.85, -0.75, 0.35, 0.5)),
                 SENSOR)]
    write(os.path.join("VW_Passat_B5", "Dornell_Passat_ohne_Raeder.xml"),
          car_body(-1.0, 3.7, 0.87, 0.2, 1.46, 0.3, 2.25, GREY186, sensors))


if __name__ == "__main__":
    main()
