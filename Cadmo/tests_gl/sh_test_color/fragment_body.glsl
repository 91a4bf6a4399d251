void main() { o = shade(u_color); }
