    route_tables_vpc-0v = {
      org_rtb-0a = {
        Main = "False"
        ctrl_managed = "True"
        routes = {
          route_1 = {
            destination = "0.0.0.0/0"
            target = "nat-0a1"
          }
          route_2 = {
            destination = "pl-63a5400a"
            target = "vpce-0b2"
          }
          route_3 = {
            destination = "::/0"
            target = "eigw-0c3"
          }
        }
        tags = {
          "Name" = "a"
          "env" = "prod"
        }
      }
      org_rtb-0c = {
        Main = "False"
        ctrl_managed = "True"
        routes = {
          route_1 = {
            destination = "0.0.0.0/0"
            target = "nat-0a1"
          }
          route_2 = {
            destination = "pl-63a5400a"
            target = "vpce-0b2"
          }
          route_3 = {
            destination = "::/0"
            target = "eigw-0c3"
          }
        }
        tags = {
          "Name" = "c"
          "env" = "prod"
        }
      }
    }
