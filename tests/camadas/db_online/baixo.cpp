// Returns a constant zero and needs no header of any layer.
int baixo() { return 0; }
