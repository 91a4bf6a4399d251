"""zizadovi: prepares 3D prints for filament printers.

The extension modules `zizadovi.slicer` (the application) and
`zizadovi.modeler` (shape modelling) live in this package.
"""
