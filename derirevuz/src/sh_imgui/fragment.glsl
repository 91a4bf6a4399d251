#version 430 core
uniform sampler2D Texture;
in vec2 Frag_UV;
in vec4 Frag_Color;
out vec4 o_Color;
void main()
{
	o_Color = Frag_Color * texture( Texture, Frag_UV.st);
}
